// Typed values out of JSON, with the JSON reader's error texts.
//
// The front end's arguments and the configuration file are read by one set of
// rules, and their failures are texts the user sees. Every failure of a value
// reads "invalid type: {found}, expected {wanted}" (the JSON type is wrong) or
// "invalid value: {found}, expected {wanted}" (right type, out of range), where
// {found} describes the JSON value as found (`integer `70000``, `string "a"`,
// `map`, ...) and {wanted} names the target (`u16`, `a string`, ...). An error
// inside a list or a record is reported by its own text, with no path.
//
// Conversions are strict: no text reads as a number, no number as a text, and
// a floating-point number never reads as an integer, even when it is whole.
// Only a floating-point target accepts integers.
//
// Records (argument records, AppConfig) are described once in record.hpp and
// decode through the same decode_value<T>; include record.hpp wherever a
// record is described.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/request.hpp"
#include "base/result.hpp"

namespace quorvel {

// ---------------------------------------------------------------- error texts

/// How an error text names a JSON value that was found: `null`,
/// ``boolean `true` ``, ``integer `-5` ``, ``floating point `2.0` ``,
/// `string "a\n"`, `sequence`, `map`.
[[nodiscard]] std::string describe_unexpected(const Json& value);

/// A floating-point number as error texts show it: the shortest digits that
/// read back to the same number, written out without an exponent, with ".0"
/// when there would be no decimal point (2.0, 1e-7 as 0.0000001).
[[nodiscard]] std::string format_unexpected_float(double value);

/// A text in double quotes, with `"`, `\`, line feed, carriage return, tab and
/// NUL written as backslash escapes and other control characters as `\u{1b}`.
/// Bytes that are not UTF-8 show as U+FFFD.
[[nodiscard]] std::string quote_for_error(std::string_view text);

[[nodiscard]] std::string invalid_type_text(const Json& found, std::string_view expected);
[[nodiscard]] std::string invalid_value_text(const Json& found, std::string_view expected);
[[nodiscard]] std::string invalid_length_text(std::size_t length, std::string_view expected);
[[nodiscard]] std::string missing_field_text(std::string_view key);
/// Only a reader of JSON text can see a key twice; see RecordBuilder.
[[nodiscard]] std::string duplicate_field_text(std::string_view key);

/// "invalid args `{key}` for command `{command}`: {reason}"
[[nodiscard]] std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
/// "command {command} missing required key {key}"
[[nodiscard]] std::string missing_key_text(std::string_view command, std::string_view key);
/// "command {command} expected a value for key {key} but the IPC call used a bytes payload"
[[nodiscard]] std::string bytes_payload_text(std::string_view command, std::string_view key);

// ---------------------------------------------------------------- records

/// Specialise for a record to describe it (see record.hpp): a
/// `static constexpr std::string_view name` and a
/// `static constexpr auto fields = std::tuple{field(...), ...}`.
template <typename T>
struct RecordTraits {};

template <typename T>
concept DescribedRecord = requires {
    { RecordTraits<T>::name } -> std::convertible_to<std::string_view>;
    RecordTraits<T>::fields;
};

/// Defined in record.hpp.
template <DescribedRecord T>
[[nodiscard]] Result<T> decode_record(const Json& value);

// ---------------------------------------------------------------- values

namespace detail {

template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <typename T>
inline constexpr bool is_vector = false;
template <typename T>
inline constexpr bool is_vector<std::vector<T>> = true;

template <typename T>
concept DecodableInteger =
    std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> || std::same_as<T, std::uint32_t> ||
    std::same_as<T, std::uint64_t> || std::same_as<T, std::int32_t> || std::same_as<T, std::int64_t>;

template <DecodableInteger T>
constexpr std::string_view integer_name() {
    if constexpr (std::same_as<T, std::uint8_t>) return "u8";
    if constexpr (std::same_as<T, std::uint16_t>) return "u16";
    if constexpr (std::same_as<T, std::uint32_t>) return "u32";
    if constexpr (std::same_as<T, std::uint64_t>) return "u64";
    if constexpr (std::same_as<T, std::int32_t>) return "i32";
    if constexpr (std::same_as<T, std::int64_t>) return "i64";
}

template <DecodableInteger T>
Result<T> decode_integer(const Json& value) {
    constexpr std::string_view expected = integer_name<T>();
    // nlohmann keeps non-negative parsed integers unsigned and negative ones
    // signed; a value built in memory from a signed type may be either sign.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (std::in_range<T>(number)) return static_cast<T>(number);
        return make_error(invalid_value_text(value, expected));
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (std::in_range<T>(number)) return static_cast<T>(number);
        return make_error(invalid_value_text(value, expected));
    }
    return make_error(invalid_type_text(value, expected));
}

}  // namespace detail

/// Decodes `value` as a T: std::string, bool, the six integer widths, double,
/// std::optional (null is absent), std::vector (a JSON array) or a described
/// record. The error is the exact user text.
template <typename T>
[[nodiscard]] Result<T> decode_value(const Json& value) {
    if constexpr (std::same_as<T, std::string>) {
        if (!value.is_string()) return make_error(invalid_type_text(value, "a string"));
        return value.get_ref<const std::string&>();
    } else if constexpr (std::same_as<T, bool>) {
        if (!value.is_boolean()) return make_error(invalid_type_text(value, "a boolean"));
        return value.get<bool>();
    } else if constexpr (detail::DecodableInteger<T>) {
        return detail::decode_integer<T>(value);
    } else if constexpr (std::same_as<T, double>) {
        if (!value.is_number()) return make_error(invalid_type_text(value, "f64"));
        return value.get<double>();
    } else if constexpr (detail::is_optional<T>) {
        if (value.is_null()) return T{};
        auto inner = decode_value<typename T::value_type>(value);
        if (!inner) return std::move(inner).take_error();
        return T{std::move(inner).value()};
    } else if constexpr (detail::is_vector<T>) {
        if (!value.is_array()) return make_error(invalid_type_text(value, "a sequence"));
        T elements;
        elements.reserve(value.size());
        for (const Json& element : value) {
            auto decoded = decode_value<typename T::value_type>(element);
            if (!decoded) return std::move(decoded).take_error();
            elements.push_back(std::move(decoded).value());
        }
        return elements;
    } else if constexpr (DescribedRecord<T>) {
        return decode_record<T>(value);
    } else {
        static_assert(!sizeof(T), "decode_value: no decoder for this type");
    }
}

// ---------------------------------------------------------------- command arguments

namespace detail {

/// The argument under `key`: a pointer into the request, null when the key is
/// absent (or the body is JSON but no object), or the wrapped bytes-payload
/// error.
[[nodiscard]] Result<const Json*> find_arg(const Request& request, std::string_view key);

}  // namespace detail

/// The argument under `key` of the request's JSON object, decoded as T. Every
/// error comes wrapped as "invalid args `{key}` for command `{name}`: ...".
template <typename T>
[[nodiscard]] Result<T> decode_arg(const Request& request, std::string_view key) {
    auto found = detail::find_arg(request, key);
    if (!found) return std::move(found).take_error();
    if (*found == nullptr) {
        return make_error(invalid_args_text(key, request.name, missing_key_text(request.name, key)));
    }
    auto decoded = decode_value<T>(**found);
    if (!decoded) return make_error(invalid_args_text(key, request.name, decoded.error()));
    return decoded;
}

/// Like decode_arg, but a missing key, like null, reads as absent.
template <typename T>
[[nodiscard]] Result<std::optional<T>> decode_optional_arg(const Request& request, std::string_view key) {
    auto found = detail::find_arg(request, key);
    if (!found) return std::move(found).take_error();
    if (*found == nullptr) return std::optional<T>{};
    auto decoded = decode_value<std::optional<T>>(**found);
    if (!decoded) return make_error(invalid_args_text(key, request.name, decoded.error()));
    return decoded;
}

}  // namespace quorvel
