// Records described once, decoded from JSON and encoded back.
//
// A record is described by specialising RecordTraits with its name and its
// fields in declaration order; each field names its camelCase key, its member
// and what an absent value reads as:
//
//     struct PortRule {
//         std::string host;
//         std::uint16_t port = 0;
//         std::optional<std::string> label;
//     };
//     template <>
//     struct RecordTraits<PortRule> {
//         static constexpr std::string_view name = "PortRule";
//         static constexpr auto fields = std::tuple{
//             field("host", &PortRule::host),                                  // required
//             field("port", &PortRule::port, defaults_to(443)).null_as_default(),
//             field("label", &PortRule::label).omit_when_absent(),
//         };
//     };
//
// From that one description:
//  - decode_record (and decode_value) reads the record from a JSON object
//    (keys matched exactly, other keys ignored, an absent field takes its
//    default or fails with "missing field `{key}`") or from a JSON array of
//    the fields in declaration order (a short array takes defaults for the
//    tail up to the first field without one, which fails with "invalid length
//    {position}, expected struct {Name} with {count} elements"; a long one
//    fails with "invalid length {length}, expected fewer elements in array").
//  - encode_record writes an object with the keys in declaration order.
//
// An optional field without a default reads as absent when its key is missing
// from an object, but it does not end an array early: in the array form only
// a declared default fills a missing element. Give it
// `defaults_to(std::nullopt)` to let a short array end before it.
//
// A reader of JSON text that must report a key given twice and the position
// of an error (config.json) drives RecordBuilder itself; see there.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/decode.hpp"

namespace quorvel {

// ---------------------------------------------------------------- descriptors

/// The field has no default: absent is an error.
struct Required {};

/// The field's default is a value convertible to the member ("ask", 443).
template <typename V>
struct DefaultValue {
    V value;
};

/// The field's default is made by a function (a list, a computed value).
template <typename F>
struct DefaultFrom {
    F make;
};

template <typename V>
constexpr DefaultValue<V> defaults_to(V value) {
    return DefaultValue<V>{value};
}

template <typename F>
constexpr DefaultFrom<F> defaults_from(F make) {
    return DefaultFrom<F>{make};
}

template <typename Record, typename Member, typename Fallback>
struct Field {
    using record_type = Record;
    using member_type = Member;
    static constexpr bool has_default = !std::same_as<Fallback, Required>;

    std::string_view key;
    Member Record::*member;
    Fallback fallback;
    bool null_reads_default = false;
    bool omitted_when_absent = false;

    [[nodiscard]] Member default_value() const requires has_default {
        if constexpr (requires { fallback.make(); }) {
            return Member(fallback.make());
        } else {
            return static_cast<Member>(fallback.value);
        }
    }

    /// JSON null reads as the default instead of a type error.
    [[nodiscard]] constexpr Field null_as_default() const requires has_default {
        Field copy = *this;
        copy.null_reads_default = true;
        return copy;
    }

    /// An absent value is left out of the encoded object instead of null.
    [[nodiscard]] constexpr Field omit_when_absent() const requires detail::is_optional<Member> {
        Field copy = *this;
        copy.omitted_when_absent = true;
        return copy;
    }
};

template <typename Record, typename Member>
constexpr Field<Record, Member, Required> field(std::string_view key, Member Record::*member) {
    return {.key = key, .member = member, .fallback = Required{}};
}

template <typename Record, typename Member, typename V>
constexpr Field<Record, Member, DefaultValue<V>> field(std::string_view key, Member Record::*member,
                                                       DefaultValue<V> fallback) {
    static_assert(std::is_constructible_v<Member, V> || std::is_convertible_v<V, Member>,
                  "field: the default does not convert to the member");
    if constexpr (std::integral<Member> && std::integral<V> && !std::same_as<Member, bool> && !std::same_as<V, bool>) {
        // Evaluated while the constexpr description is built, so a default
        // that does not fit its field fails to compile.
        if (!std::in_range<Member>(fallback.value)) throw std::logic_error("field: default out of the member's range");
    }
    return {.key = key, .member = member, .fallback = fallback};
}

template <typename Record, typename Member, typename F>
constexpr Field<Record, Member, DefaultFrom<F>> field(std::string_view key, Member Record::*member,
                                                      DefaultFrom<F> fallback) {
    static_assert(std::is_constructible_v<Member, std::invoke_result_t<F>>,
                  "field: the default's maker does not make the member");
    return {.key = key, .member = member, .fallback = fallback};
}

namespace detail {

template <typename T>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(RecordTraits<T>::fields)>>;

template <typename T, typename Fn>
constexpr void for_each_field(Fn&& fn) {
    std::apply([&](const auto&... fields) { (fn(fields), ...); }, RecordTraits<T>::fields);
}

/// Calls fn with the field at a position known only at run time.
template <typename T, typename Fn>
Result<void> with_field(std::size_t index, Fn&& fn) {
    Result<void> result;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        static_cast<void>(((index == I ? (result = fn(std::get<I>(RecordTraits<T>::fields)), true) : false) || ...));
    }
    (std::make_index_sequence<field_count<T>>{});
    return result;
}

template <typename T>
constexpr std::array<std::string_view, field_count<T>> field_keys() {
    std::array<std::string_view, field_count<T>> keys{};
    std::size_t at = 0;
    for_each_field<T>([&](const auto& f) { keys[at++] = f.key; });
    return keys;
}

template <typename T>
constexpr bool keys_are_unique() {
    constexpr auto keys = field_keys<T>();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
            if (keys[i] == keys[j]) return false;
        }
    }
    return true;
}

template <typename F>
Result<void> read_field(const F& f, const Json& value, typename F::record_type& record) {
    using Member = typename F::member_type;
    if constexpr (F::has_default) {
        if (f.null_reads_default && value.is_null()) {
            record.*f.member = f.default_value();
            return {};
        }
    }
    auto decoded = decode_value<Member>(value);
    if (!decoded) return std::move(decoded).take_error();
    record.*f.member = std::move(decoded).value();
    return {};
}

}  // namespace detail

/// "struct {Name}", what a record's type errors say was expected.
template <DescribedRecord T>
[[nodiscard]] std::string record_expectation() {
    return "struct " + std::string(RecordTraits<T>::name);
}

// ---------------------------------------------------------------- decoding

/// Builds a record one field at a time. decode_record drives it from a parsed
/// value; a reader of JSON text drives it token by token, so that it can see
/// a key given twice and add the position of any failure:
///
///     RecordBuilder<AppConfig> builder;
///     for each key and value of the object, in text order:
///         auto index = RecordBuilder<AppConfig>::field_index(key);
///         if (!index) { skip the value; continue; }
///         parse the value into a Json;
///         if (auto set = builder.set(*index, value); !set) fail(set.error() + position);
///     auto config = std::move(builder).finish_object();   // or finish_array(n)
///
/// set() answers "duplicate field `{key}`" for a field already set.
template <DescribedRecord T>
class RecordBuilder {
public:
    static_assert(std::default_initializable<T>, "a described record is built from its default state");
    static_assert(detail::keys_are_unique<T>(), "two fields of the record share a key");

    static constexpr std::size_t field_count = detail::field_count<T>;

    /// The position of the field with exactly this key, or nullopt for a key
    /// that no field has (to be ignored).
    [[nodiscard]] static std::optional<std::size_t> field_index(std::string_view key) {
        constexpr auto keys = detail::field_keys<T>();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == key) return i;
        }
        return std::nullopt;
    }

    /// Decodes `value` into the field at `index` (< field_count).
    [[nodiscard]] Result<void> set(std::size_t index, const Json& value) {
        if (m_seen[index]) return make_error(duplicate_field_text(detail::field_keys<T>()[index]));
        auto result =
            detail::with_field<T>(index, [&](const auto& f) { return detail::read_field(f, value, m_record); });
        if (result) m_seen[index] = true;
        return result;
    }

    /// Ends the object form: every field not set takes its default or reads
    /// as absent if optional; the first one in declaration order with
    /// neither fails with "missing field `{key}`".
    [[nodiscard]] Result<T> finish_object() && {
        std::optional<Error> failure;
        std::size_t at = 0;
        detail::for_each_field<T>([&](const auto& f) {
            using Member = typename std::remove_cvref_t<decltype(f)>::member_type;
            if (failure || m_seen[at++]) return;
            if constexpr (std::remove_cvref_t<decltype(f)>::has_default) {
                m_record.*f.member = f.default_value();
            } else if constexpr (detail::is_optional<Member>) {
                m_record.*f.member = std::nullopt;
            } else {
                failure = make_error(missing_field_text(f.key));
            }
        });
        if (failure) return std::move(*failure);
        return std::move(m_record);
    }

    /// Ends the array form after `element_count` elements (<= field_count)
    /// were set in order: the remaining fields take their defaults up to the
    /// first one without, which fails with "invalid length {its position}".
    [[nodiscard]] Result<T> finish_array(std::size_t element_count) && {
        std::optional<Error> failure;
        std::size_t at = 0;
        detail::for_each_field<T>([&](const auto& f) {
            const std::size_t position = at++;
            if (failure || position < element_count) return;
            if constexpr (std::remove_cvref_t<decltype(f)>::has_default) {
                m_record.*f.member = f.default_value();
            } else {
                failure = make_error(invalid_length_text(position, array_expectation()));
            }
        });
        if (failure) return std::move(*failure);
        return std::move(m_record);
    }

    /// "struct {Name} with {count} elements"
    [[nodiscard]] static std::string array_expectation() {
        return record_expectation<T>() + " with " + std::to_string(field_count) + " elements";
    }

private:
    T m_record{};
    std::array<bool, field_count> m_seen{};
};

template <DescribedRecord T>
Result<T> decode_record(const Json& value) {
    using Builder = RecordBuilder<T>;
    Builder builder;
    if (value.is_object()) {
        // The object's own order decides which of several bad fields is
        // reported; Json keeps keys sorted.
        for (const auto& item : value.items()) {
            const auto index = Builder::field_index(item.key());
            if (!index) continue;
            if (auto set = builder.set(*index, item.value()); !set) return std::move(set).take_error();
        }
        return std::move(builder).finish_object();
    }
    if (value.is_array()) {
        const std::size_t given = std::min(value.size(), Builder::field_count);
        for (std::size_t i = 0; i < given; ++i) {
            if (auto set = builder.set(i, value[i]); !set) return std::move(set).take_error();
        }
        auto record = std::move(builder).finish_array(given);
        if (record && value.size() > Builder::field_count) {
            return make_error(invalid_length_text(value.size(), "fewer elements in array"));
        }
        return record;
    }
    return make_error(invalid_type_text(value, record_expectation<T>()));
}

// ---------------------------------------------------------------- encoding

template <DescribedRecord T>
[[nodiscard]] OrderedJson encode_record(const T& record);

/// The JSON form of a value: texts, booleans and integers as themselves,
/// doubles in shortest round-trip form (not finite: null), absent optionals
/// as null, vectors as arrays, records as objects in field order.
template <typename T>
[[nodiscard]] OrderedJson encode_value(const T& value) {
    if constexpr (std::same_as<T, std::string> || std::same_as<T, bool> || detail::DecodableInteger<T>) {
        return OrderedJson(value);
    } else if constexpr (std::same_as<T, double>) {
        // The serialiser writes non-finite numbers as null too; doing it here
        // keeps the value itself honest for anyone who inspects it.
        return std::isfinite(value) ? OrderedJson(value) : OrderedJson(nullptr);
    } else if constexpr (detail::is_optional<T>) {
        return value ? encode_value(*value) : OrderedJson(nullptr);
    } else if constexpr (detail::is_vector<T>) {
        OrderedJson elements = OrderedJson::array();
        for (const auto& element : value) elements.push_back(encode_value(element));
        return elements;
    } else if constexpr (DescribedRecord<T>) {
        return encode_record(value);
    } else {
        static_assert(!sizeof(T), "encode_value: no encoder for this type");
    }
}

/// The record as an object, keys in declaration order; an absent optional is
/// null unless its field is omit_when_absent.
template <DescribedRecord T>
OrderedJson encode_record(const T& record) {
    OrderedJson object = OrderedJson::object();
    detail::for_each_field<T>([&](const auto& f) {
        const auto& member = record.*f.member;
        if constexpr (detail::is_optional<std::remove_cvref_t<decltype(member)>>) {
            if (f.omitted_when_absent && !member) return;
        }
        object[std::string(f.key)] = encode_value(member);
    });
    return object;
}

}  // namespace quorvel
