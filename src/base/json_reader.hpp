// A strict reader of JSON text for the files the program reads back
// (config.json, session.json, the update cache's record.json).
//
// Arguments from the web view arrive already parsed, but a file is text, and
// its errors must say where they are and must catch what a parsed value
// cannot show: a key given twice. So this reader parses the text itself and
// every failure ends with " at line {L} column {C}": L counts from 1, C is
// the number of bytes of that line consumed when the error was found. For an
// error about a value (a type or range error, a duplicate key) that is the
// position just after the value or key; for a syntax error it is the
// offending byte itself ("expected value", "trailing characters") or the
// last byte consumed ("invalid escape", "EOF while parsing a string").
//
// The texts are those every user of JSON files has seen: "expected value",
// "EOF while parsing a value", "expected `,` or `}`", "key must be a string",
// "trailing comma", "invalid escape", "invalid number", "number out of
// range", "control character (\u0000-\u001F) found while parsing a string",
// and the rest in json_reader.cpp. Only white space (space, tab, line feed,
// carriage return) may surround the value. Text that is not UTF-8 fails with
// "stream did not contain valid UTF-8" and no position.
//
// Numbers follow the JSON grammar strictly (no leading zeros, no "+", no
// bare "."). A whole number without fraction or exponent is an integer when
// it fits 64 bits (unsigned, or signed when negative), else a floating-point
// number; "-0" is the floating-point -0.0. A number too large for a double
// is "number out of range"; one too small reads as zero.
//
// Nesting deeper than 128 arrays and objects fails with "recursion limit
// exceeded" rather than exhausting the stack.
//
// Records (RecordTraits) are read field by field through RecordBuilder, so
// their texts ("missing field", "invalid type", "invalid length") are the
// argument decoder's own; see read_record_text.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/decode.hpp"
#include "base/json.hpp"
#include "base/record.hpp"
#include "base/result.hpp"

namespace quorvel {

/// The failure of text that is not UTF-8 (it carries no position).
inline constexpr std::string_view invalid_utf8_text = "stream did not contain valid UTF-8";

enum class DuplicateKeys {
    reject,     // a key given twice in one object fails with "duplicate field `{key}`"
    keep_last,  // the later value replaces the earlier one
};

/// Parses the whole text as one JSON value.
[[nodiscard]] Result<Json> read_json_text(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::reject);

/// Parses the whole text as the record T, as an object (keys in any order,
/// unknown keys skipped, a field given twice rejected) or as an array of its
/// fields in declaration order; the record rules are those of decode_record.
/// Field values that are themselves lists or records are parsed whole, with
/// duplicate keys rejected at every depth, and decoded by decode_value, so
/// an error inside one is placed just after that field's value.
template <DescribedRecord T>
[[nodiscard]] Result<T> read_record_text(std::string_view text);

// ---------------------------------------------------------------- the reader

/// The tokeniser behind the functions above, for decoders of their own.
/// Positions refer to the text given to the constructor, which must outlive
/// the reader and must already be valid UTF-8.
class JsonTextReader {
public:
    explicit JsonTextReader(std::string_view text) : m_text(text) {}

    /// Skips white space; the next byte (not consumed), or nullopt at the end.
    [[nodiscard]] std::optional<char> peek_token();

    /// `message` placed after the last consumed byte (for errors about a
    /// value or a key just read, and some syntax errors).
    [[nodiscard]] Error error_after_consumed(std::string_view message) const;
    /// `message` placed on the next byte (for a byte that is not allowed).
    [[nodiscard]] Error error_at_next(std::string_view message) const;

    /// Parses one value into `out`, or only checks it when `out` is null.
    [[nodiscard]] Result<void> read_value(Json* out, DuplicateKeys duplicates);
    /// Parses a string; peek_token must have returned '"'.
    [[nodiscard]] Result<std::string> read_string();

    /// Object and array walks. begin_* consumes the opening bracket (peek_token
    /// must have returned it) and counts the depth. next_* answers true when a
    /// key (next byte '"') or an element follows, after consuming the comma
    /// before it; false when the closing bracket is next, which end_* then
    /// consumes. `first` is the walk's own flag, true at the start.
    [[nodiscard]] Result<void> begin_container();
    [[nodiscard]] Result<bool> next_key(bool& first);
    [[nodiscard]] Result<bool> next_element(bool& first);
    void end_container();
    /// After a key: white space and the ':'.
    [[nodiscard]] Result<void> read_colon();

    /// Only white space may follow the value.
    [[nodiscard]] Result<void> finish();

private:
    [[nodiscard]] Error error_at(std::size_t index, std::string_view message) const;
    [[nodiscard]] Result<void> read_literal(std::string_view word);
    [[nodiscard]] Result<Json> read_number();
    [[nodiscard]] Result<char32_t> read_unicode_escape();
    [[nodiscard]] Result<unsigned> read_hex4();

    std::string_view m_text;
    std::size_t m_at = 0;
    std::size_t m_depth = 0;
};

// ---------------------------------------------------------------- records

namespace detail {

template <typename M>
inline constexpr bool is_scalar_member =
    std::is_same_v<M, std::string> || std::is_same_v<M, bool> || std::is_same_v<M, double> || DecodableInteger<M>;
template <typename M>
inline constexpr bool is_scalar_member<std::optional<M>> = is_scalar_member<M>;

/// Whether the field at `index` holds a text, a boolean or a number.
template <DescribedRecord T>
bool field_is_scalar(std::size_t index) {
    bool scalar = false;
    static_cast<void>(with_field<T>(index, [&](const auto& f) -> Result<void> {
        scalar = is_scalar_member<typename std::remove_cvref_t<decltype(f)>::member_type>;
        return {};
    }));
    return scalar;
}

template <DescribedRecord T>
Result<void> read_record_field(JsonTextReader& reader, RecordBuilder<T>& builder, std::size_t index) {
    const auto next = reader.peek_token();
    if (next && (*next == '[' || *next == '{') && field_is_scalar<T>(index)) {
        // A list or an object where a scalar belongs is refused before it is
        // read, so the error sits before it, not after a possibly long value.
        // decode_value refuses every list and object for a scalar, so an
        // empty one gives the very text.
        auto set = builder.set(index, *next == '[' ? Json::array() : Json::object());
        if (!set) return reader.error_after_consumed(set.error());
        std::terminate();  // a scalar field took a container: a bug in decode_value
    }
    Json value;
    if (auto read = reader.read_value(&value, DuplicateKeys::reject); !read) return read;
    if (auto set = builder.set(index, value); !set) return reader.error_after_consumed(set.error());
    return {};
}

template <DescribedRecord T>
Result<T> read_record_object(JsonTextReader& reader) {
    using Builder = RecordBuilder<T>;
    Builder builder;
    std::array<bool, Builder::field_count> seen{};
    if (auto begun = reader.begin_container(); !begun) return std::move(begun).take_error();
    bool first = true;
    while (true) {
        auto more = reader.next_key(first);
        if (!more) return std::move(more).take_error();
        if (!*more) break;
        auto key = reader.read_string();
        if (!key) return std::move(key).take_error();
        const auto index = Builder::field_index(*key);
        if (index && seen[*index]) return reader.error_after_consumed(duplicate_field_text(*key));
        if (auto colon = reader.read_colon(); !colon) return std::move(colon).take_error();
        if (!index) {
            if (auto skipped = reader.read_value(nullptr, DuplicateKeys::keep_last); !skipped) {
                return std::move(skipped).take_error();
            }
            continue;
        }
        seen[*index] = true;
        if (auto read = read_record_field(reader, builder, *index); !read) return std::move(read).take_error();
    }
    reader.end_container();
    auto record = std::move(builder).finish_object();
    if (!record) return reader.error_after_consumed(record.error());
    return record;
}

template <DescribedRecord T>
Result<T> read_record_array(JsonTextReader& reader) {
    using Builder = RecordBuilder<T>;
    Builder builder;
    if (auto begun = reader.begin_container(); !begun) return std::move(begun).take_error();
    bool first = true;
    std::size_t count = 0;
    while (true) {
        auto more = reader.next_element(first);
        if (!more) return std::move(more).take_error();
        if (!*more) break;
        if (count < Builder::field_count) {
            if (auto read = read_record_field(reader, builder, count); !read) return std::move(read).take_error();
        } else if (auto skipped = reader.read_value(nullptr, DuplicateKeys::keep_last); !skipped) {
            return std::move(skipped).take_error();
        }
        ++count;
    }
    reader.end_container();
    if (count > Builder::field_count) {
        return reader.error_after_consumed(invalid_length_text(count, "fewer elements in array"));
    }
    auto record = std::move(builder).finish_array(count);
    if (!record) return reader.error_after_consumed(record.error());
    return record;
}

}  // namespace detail

/// Reads the record T at the reader's position (see read_record_text).
template <DescribedRecord T>
[[nodiscard]] Result<T> read_record(JsonTextReader& reader) {
    const auto next = reader.peek_token();
    if (next && *next == '{') return detail::read_record_object<T>(reader);
    if (next && *next == '[') return detail::read_record_array<T>(reader);
    Json other;
    if (auto read = reader.read_value(&other, DuplicateKeys::reject); !read) return std::move(read).take_error();
    return reader.error_after_consumed(invalid_type_text(other, record_expectation<T>()));
}

template <DescribedRecord T>
Result<T> read_record_text(std::string_view text) {
    if (!is_valid_utf8(text)) return make_error(std::string(invalid_utf8_text));
    JsonTextReader reader(text);
    auto record = read_record<T>(reader);
    if (!record) return record;
    if (auto end = reader.finish(); !end) return std::move(end).take_error();
    return record;
}

}  // namespace quorvel
