// The tokeniser's rules, byte by byte. Where an error is placed follows one
// convention: a byte that cannot start or continue what is expected is
// reported on itself (error_at_next, nothing consumed); a failure found only
// after consuming bytes (a wrong letter of `true`, a bad escape, the end of
// the text inside a string) is reported after them.
#include "base/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <limits>
#include <system_error>

namespace quorvel {

namespace {

// Arrays and objects nested deeper than this are refused, so a hostile file
// cannot exhaust the stack of the recursive parser.
constexpr std::size_t max_nesting_depth = 128;

constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view expected_ident = "expected ident";
constexpr std::string_view expected_colon = "expected `:`";
constexpr std::string_view expected_list_comma = "expected `,` or `]`";
constexpr std::string_view expected_object_comma = "expected `,` or `}`";
constexpr std::string_view key_not_string = "key must be a string";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view number_out_of_range = "number out of range";
constexpr std::string_view control_character = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view unexpected_end_of_escape = "unexpected end of hex escape";
constexpr std::string_view recursion_limit = "recursion limit exceeded";

constexpr unsigned leading_surrogate_first = 0xD800;
constexpr unsigned leading_surrogate_last = 0xDBFF;
constexpr unsigned trailing_surrogate_first = 0xDC00;
constexpr unsigned trailing_surrogate_last = 0xDFFF;
constexpr char32_t supplementary_first = 0x10000;
constexpr std::uint64_t int64_magnitude_limit = std::uint64_t{1} << 63U;  // |INT64_MIN|
// Decimal exponents are compared, never computed with: far beyond any double.
constexpr long long exponent_saturation = 1'000'000'000;

bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, char32_t code_point) {
    const auto put = [&](std::uint32_t byte) { out.push_back(static_cast<char>(byte)); };
    const auto cp = static_cast<std::uint32_t>(code_point);
    if (cp < 0x80U) {
        put(cp);
    } else if (cp < 0x800U) {
        put(0xC0U | (cp >> 6U));
        put(0x80U | (cp & 0x3FU));
    } else if (cp < 0x10000U) {
        put(0xE0U | (cp >> 12U));
        put(0x80U | ((cp >> 6U) & 0x3FU));
        put(0x80U | (cp & 0x3FU));
    } else {
        put(0xF0U | (cp >> 18U));
        put(0x80U | ((cp >> 12U) & 0x3FU));
        put(0x80U | ((cp >> 6U) & 0x3FU));
        put(0x80U | (cp & 0x3FU));
    }
}

// Whether a number that a double cannot hold is too large (rather than too
// small or zero): the decimal order of magnitude of its first significant
// digit. `token` is a valid JSON number.
bool magnitude_too_large(std::string_view token) {
    if (!token.empty() && token.front() == '-') token.remove_prefix(1);
    const auto exponent_at = token.find_first_of("eE");
    long long exponent = 0;
    if (exponent_at != std::string_view::npos) {
        std::string_view digits = token.substr(exponent_at + 1);
        bool negative = false;
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        for (const char c : digits) {
            exponent = std::min(exponent * 10 + (c - '0'), exponent_saturation);
        }
        if (negative) exponent = -exponent;
        token = token.substr(0, exponent_at);
    }
    const auto point = token.find('.');
    const std::string_view whole = token.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : token.substr(point + 1);
    long long order = 0;
    if (const auto first = whole.find_first_not_of('0'); first != std::string_view::npos) {
        order = static_cast<long long>(whole.size() - first);
    } else if (const auto first_fraction = fraction.find_first_not_of('0'); first_fraction != std::string_view::npos) {
        order = -static_cast<long long>(first_fraction);
    } else {
        return false;  // zero, whatever its exponent
    }
    return order + exponent > 0;
}

}  // namespace

Result<Json> read_json_text(std::string_view text, DuplicateKeys duplicates) {
    if (!is_valid_utf8(text)) return make_error(std::string(invalid_utf8_text));
    JsonTextReader reader(text);
    Json value;
    if (auto read = reader.read_value(&value, duplicates); !read) return std::move(read).take_error();
    if (auto end = reader.finish(); !end) return std::move(end).take_error();
    return value;
}

// ---------------------------------------------------------------- positions

Error JsonTextReader::error_at(std::size_t index, std::string_view message) const {
    const std::string_view before = m_text.substr(0, index);
    const auto last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    const auto line = 1 + std::count(before.begin(), before.end(), '\n');
    std::string text(message);
    text += " at line ";
    text += std::to_string(line);
    text += " column ";
    text += std::to_string(index - line_start);
    return make_error(std::move(text));
}

Error JsonTextReader::error_after_consumed(std::string_view message) const { return error_at(m_at, message); }

Error JsonTextReader::error_at_next(std::string_view message) const {
    return error_at(std::min(m_text.size(), m_at + 1), message);
}

// ---------------------------------------------------------------- tokens

std::optional<char> JsonTextReader::peek_token() {
    while (m_at < m_text.size() && is_whitespace(m_text[m_at])) ++m_at;
    if (m_at == m_text.size()) return std::nullopt;
    return m_text[m_at];
}

Result<void> JsonTextReader::finish() {
    if (peek_token()) return error_at_next(trailing_characters);
    return {};
}

Result<void> JsonTextReader::read_literal(std::string_view word) {
    ++m_at;  // the first letter, already seen
    for (const char expected : word.substr(1)) {
        if (m_at == m_text.size()) return error_after_consumed(eof_value);
        if (m_text[m_at++] != expected) return error_after_consumed(expected_ident);
    }
    return {};
}

Result<void> JsonTextReader::read_value(Json* out, DuplicateKeys duplicates) {
    const auto next = peek_token();
    if (!next) return error_at_next(eof_value);
    switch (*next) {
        case 'n':
        case 't':
        case 'f': {
            const std::string_view word = *next == 'n' ? "null" : *next == 't' ? "true" : "false";
            if (auto read = read_literal(word); !read) return read;
            if (out != nullptr) *out = *next == 'n' ? Json(nullptr) : Json(*next == 't');
            return {};
        }
        case '"': {
            auto text = read_string();
            if (!text) return std::move(text).take_error();
            if (out != nullptr) *out = std::move(*text);
            return {};
        }
        case '[': {
            if (auto begun = begin_container(); !begun) return begun;
            if (out != nullptr) *out = Json::array();
            bool first = true;
            while (true) {
                auto more = next_element(first);
                if (!more) return std::move(more).take_error();
                if (!*more) break;
                Json element;
                if (auto read = read_value(out != nullptr ? &element : nullptr, duplicates); !read) return read;
                if (out != nullptr) out->push_back(std::move(element));
            }
            end_container();
            return {};
        }
        case '{': {
            if (auto begun = begin_container(); !begun) return begun;
            if (out != nullptr) *out = Json::object();
            bool first = true;
            while (true) {
                auto more = next_key(first);
                if (!more) return std::move(more).take_error();
                if (!*more) break;
                auto key = read_string();
                if (!key) return std::move(key).take_error();
                if (out != nullptr && duplicates == DuplicateKeys::reject && out->contains(*key)) {
                    return error_after_consumed(duplicate_field_text(*key));
                }
                if (auto colon = read_colon(); !colon) return colon;
                Json member;
                if (auto read = read_value(out != nullptr ? &member : nullptr, duplicates); !read) return read;
                if (out != nullptr) (*out)[*key] = std::move(member);
            }
            end_container();
            return {};
        }
        default:
            if (*next == '-' || is_digit(*next)) {
                auto number = read_number();
                if (!number) return std::move(number).take_error();
                if (out != nullptr) *out = std::move(*number);
                return {};
            }
            return error_at_next(expected_value);
    }
}

// ---------------------------------------------------------------- containers

Result<void> JsonTextReader::begin_container() {
    if (m_depth == max_nesting_depth) return error_at_next(recursion_limit);
    ++m_depth;
    ++m_at;
    return {};
}

void JsonTextReader::end_container() {
    --m_depth;
    ++m_at;
}

Result<bool> JsonTextReader::next_key(bool& first) {
    auto next = peek_token();
    if (!next) return error_at_next(eof_object);
    if (*next == '}') return false;
    if (!first) {
        if (*next != ',') return error_at_next(expected_object_comma);
        ++m_at;
        next = peek_token();
    }
    first = false;
    if (!next) return error_at_next(eof_value);
    if (*next == '"') return true;
    if (*next == '}') return error_at_next(trailing_comma);
    return error_at_next(key_not_string);
}

Result<bool> JsonTextReader::next_element(bool& first) {
    auto next = peek_token();
    if (!next) return error_at_next(eof_list);
    if (*next == ']') return false;
    if (!first) {
        if (*next != ',') return error_at_next(expected_list_comma);
        ++m_at;
        next = peek_token();
    }
    first = false;
    if (!next) return error_at_next(eof_value);
    if (*next == ']') return error_at_next(trailing_comma);
    return true;
}

Result<void> JsonTextReader::read_colon() {
    const auto next = peek_token();
    if (!next) return error_at_next(eof_object);
    if (*next != ':') return error_at_next(expected_colon);
    ++m_at;
    return {};
}

// ---------------------------------------------------------------- strings

Result<unsigned> JsonTextReader::read_hex4() {
    if (m_text.size() - m_at < 4) {
        m_at = m_text.size();
        return error_after_consumed(eof_string);
    }
    unsigned value = 0;
    bool valid = true;
    for (std::size_t i = 0; i < 4; ++i) {
        const int digit = hex_value(m_text[m_at + i]);
        if (digit < 0) valid = false;
        value = value * 16 + static_cast<unsigned>(std::max(digit, 0));
    }
    m_at += 4;
    if (!valid) return error_after_consumed(invalid_escape);
    return value;
}

// After "\u": one code point, from one escape or a surrogate pair of two.
Result<char32_t> JsonTextReader::read_unicode_escape() {
    auto first = read_hex4();
    if (!first) return std::move(first).take_error();
    const unsigned lead = *first;
    if (lead >= trailing_surrogate_first && lead <= trailing_surrogate_last) {
        return error_after_consumed(lone_surrogate);
    }
    if (lead < leading_surrogate_first || lead > leading_surrogate_last) return static_cast<char32_t>(lead);
    for (const char expected : {'\\', 'u'}) {
        if (m_at == m_text.size()) return error_after_consumed(eof_string);
        if (m_text[m_at++] != expected) return error_after_consumed(unexpected_end_of_escape);
    }
    auto second = read_hex4();
    if (!second) return std::move(second).take_error();
    const unsigned trail = *second;
    if (trail < trailing_surrogate_first || trail > trailing_surrogate_last) {
        return error_after_consumed(lone_surrogate);
    }
    return static_cast<char32_t>(supplementary_first + ((lead - leading_surrogate_first) << 10U) +
                                 (trail - trailing_surrogate_first));
}

Result<std::string> JsonTextReader::read_string() {
    ++m_at;  // the opening quote
    std::string out;
    while (true) {
        // Copy the run of plain bytes at once; the text is valid UTF-8, so
        // multi-byte characters pass through whole.
        const std::size_t run_start = m_at;
        while (m_at < m_text.size()) {
            const auto byte = static_cast<unsigned char>(m_text[m_at]);
            if (byte == '"' || byte == '\\' || byte < 0x20) break;
            ++m_at;
        }
        out.append(m_text.substr(run_start, m_at - run_start));
        if (m_at == m_text.size()) return error_after_consumed(eof_string);
        const char c = m_text[m_at++];
        if (c == '"') return out;
        if (c != '\\') return error_after_consumed(control_character);
        if (m_at == m_text.size()) return error_after_consumed(eof_string);
        switch (m_text[m_at++]) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                auto code_point = read_unicode_escape();
                if (!code_point) return std::move(code_point).take_error();
                append_utf8(out, *code_point);
                break;
            }
            default:
                return error_after_consumed(invalid_escape);
        }
    }
}

// ---------------------------------------------------------------- numbers

Result<Json> JsonTextReader::read_number() {
    const std::size_t start = m_at;
    const auto at_digit = [&] { return m_at < m_text.size() && is_digit(m_text[m_at]); };
    const auto skip_digits = [&] {
        while (at_digit()) ++m_at;
    };

    const bool negative = m_text[m_at] == '-';
    if (negative) ++m_at;
    if (m_at == m_text.size()) return error_after_consumed(eof_value);
    const char lead = m_text[m_at++];
    if (lead == '0') {
        if (at_digit()) return error_at_next(invalid_number);  // one leading zero only
    } else if (is_digit(lead)) {
        skip_digits();
    } else {
        return error_after_consumed(invalid_number);
    }
    const std::size_t whole_end = m_at;

    bool is_float = false;
    if (m_at < m_text.size() && m_text[m_at] == '.') {
        ++m_at;
        if (m_at == m_text.size()) return error_at_next(eof_value);
        if (!at_digit()) return error_at_next(invalid_number);
        skip_digits();
        is_float = true;
    }
    if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
        ++m_at;
        if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-')) ++m_at;
        if (m_at == m_text.size()) return error_after_consumed(eof_value);
        if (!is_digit(m_text[m_at++])) return error_after_consumed(invalid_number);
        skip_digits();
        is_float = true;
    }
    const std::string_view token = m_text.substr(start, m_at - start);

    if (!is_float) {
        const std::size_t digits_start = start + (negative ? 1 : 0);
        std::uint64_t magnitude = 0;
        const auto [end, error] = std::from_chars(m_text.data() + digits_start, m_text.data() + whole_end, magnitude);
        if (error == std::errc{} && end == m_text.data() + whole_end) {
            if (!negative) return Json(magnitude);
            if (magnitude == int64_magnitude_limit) return Json(std::numeric_limits<std::int64_t>::min());
            if (magnitude != 0 && magnitude < int64_magnitude_limit) {
                return Json(-static_cast<std::int64_t>(magnitude));
            }
            // -0 and magnitudes past i64 fall through to a double.
        }
    }
    double value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error == std::errc::result_out_of_range) {
        if (magnitude_too_large(token)) return error_after_consumed(number_out_of_range);
        return Json(negative ? -0.0 : 0.0);
    }
    if (error != std::errc{} || end != token.data() + token.size()) std::terminate();  // the grammar was checked: a bug
    return Json(value);
}

}  // namespace quorvel
