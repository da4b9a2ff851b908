// The text form of JSON values, written by our own serialiser rather than
// nlohmann's dump so that floating-point numbers come out in the one form the
// front end and the files expect: the shortest digits that read back to the
// same double, in plain decimal while the decimal point lies within 16 digits
// of the first digit or at most 4 zeros after it ("1000000000000000.0",
// "0.00001"), else in exponent form without padding or a plus sign ("1e16",
// "1e-7", "1.5e300"). nlohmann would write "1e+15" and "1e-05".
//
// Texts are escaped as usual (quote, backslash, \b \f \n \r \t, other control
// characters as \u00XX), everything else is written as UTF-8, and every
// ill-formed UTF-8 sequence becomes one U+FFFD per maximal ill-formed part,
// the replacement Unicode recommends, so a hostile host name costs a glyph,
// never an exception.
#include "base/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <system_error>

namespace quorvel {

namespace {

constexpr std::size_t pretty_indent = 2;
// Enough for the shortest scientific form of any double, "-d.dddddddddddddddde-ddd".
constexpr std::size_t float_buffer_size = 32;
// Plain decimal while the decimal point is within this many digits of the first.
constexpr int plain_max_point = 16;
// ... or at most this many zeros follow "0." before the first digit (point > -5).
constexpr int plain_min_point = -4;

void append_quoted(std::string& out, std::string_view text) {
    static constexpr std::string_view hex = "0123456789abcdef";
    std::string valid;
    valid.reserve(text.size());
    append_valid_utf8(valid, text);
    out += '"';
    for (const char c : valid) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    const auto byte = static_cast<unsigned char>(c);
                    out += "\\u00";
                    out += hex[byte >> 4];
                    out += hex[byte & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void append_exponent(std::string& out, int exponent) { out += std::to_string(exponent); }

void append_float(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (std::signbit(value)) out += '-';
    const ShortestDecimal decimal = shortest_decimal(value);
    const std::string& digits = decimal.digits;
    const int point = decimal.point;
    const auto length = static_cast<int>(digits.size());
    if (digits == "0") {
        out += "0.0";
    } else if (point >= length && point <= plain_max_point) {  // 1234e7 -> 12340000000.0
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= plain_max_point) {  // 1234e-2 -> 12.34
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    } else if (point >= plain_min_point && point <= 0) {  // 1234e-6 -> 0.001234
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (length == 1) {  // 1e30
        out += digits;
        out += 'e';
        append_exponent(out, point - 1);
    } else {  // 1234e30 -> 1.234e33
        out += digits[0];
        out += '.';
        out.append(digits, 1);
        out += 'e';
        append_exponent(out, point - 1);
    }
}

void append_newline_indent(std::string& out, int indent, std::size_t depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent) * depth, ' ');
}

// indent < 0: compact.
template <typename J>
void append_value(std::string& out, const J& value, int indent, std::size_t depth) {
    const bool pretty = indent >= 0;
    switch (value.type()) {
        case J::value_t::null:
        case J::value_t::discarded:
            out += "null";
            return;
        case J::value_t::boolean:
            out += value.template get<bool>() ? "true" : "false";
            return;
        case J::value_t::number_integer:
            out += std::to_string(value.template get<std::int64_t>());
            return;
        case J::value_t::number_unsigned:
            out += std::to_string(value.template get<std::uint64_t>());
            return;
        case J::value_t::number_float:
            append_float(out, value.template get<double>());
            return;
        case J::value_t::string:
            append_quoted(out, value.template get_ref<const std::string&>());
            return;
        case J::value_t::binary: {
            // Never produced by this program; written as the list of its bytes.
            J bytes = J::array();
            for (const auto byte : value.get_binary()) bytes.push_back(byte);
            append_value(out, bytes, indent, depth);
            return;
        }
        case J::value_t::array: {
            if (value.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                if (pretty) append_newline_indent(out, indent, depth + 1);
                append_value(out, element, indent, depth + 1);
            }
            if (pretty) append_newline_indent(out, indent, depth);
            out += ']';
            return;
        }
        case J::value_t::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (const auto& item : value.items()) {
                if (!first) out += ',';
                first = false;
                if (pretty) append_newline_indent(out, indent, depth + 1);
                append_quoted(out, item.key());
                out += pretty ? ": " : ":";
                append_value(out, item.value(), indent, depth + 1);
            }
            if (pretty) append_newline_indent(out, indent, depth);
            out += '}';
            return;
        }
    }
}

template <typename J>
std::string text_of(const J& value, int indent) {
    std::string out;
    append_value(out, value, indent, 0);
    return out;
}

}  // namespace

ShortestDecimal shortest_decimal(double value) {
    std::array<char, float_buffer_size> buffer{};
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value), std::chars_format::scientific);
    if (error != std::errc{}) std::terminate();  // the buffer holds every finite double: a bug
    const std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));

    const auto exponent_at = text.find('e');
    ShortestDecimal result;
    for (const char c : text.substr(0, exponent_at)) {
        if (c != '.') result.digits.push_back(c);
    }
    std::string_view exponent_text = text.substr(exponent_at + 1);
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    result.point = exponent + 1;
    return result;
}

std::string to_json_text(const Json& value) { return text_of(value, -1); }

std::string to_json_text(const OrderedJson& value) { return text_of(value, -1); }

std::string to_pretty_json_text(const OrderedJson& value) { return text_of(value, static_cast<int>(pretty_indent)); }

}  // namespace quorvel
