#include "base/decode.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <system_error>

namespace quorvel {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Decodes one code point of valid UTF-8 at `at` and advances past it.
char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    char32_t code_point = lead;
    if (lead >= 0xF0) {
        length = 4;
        code_point = lead & 0x07U;
    } else if (lead >= 0xE0) {
        length = 3;
        code_point = lead & 0x0FU;
    } else if (lead >= 0xC0) {
        length = 2;
        code_point = lead & 0x1FU;
    }
    if (at + length > text.size()) {  // cannot happen after to_valid_utf8
        at = text.size();
        return replacement_character;
    }
    for (std::size_t i = 1; i < length; ++i) {
        code_point = (code_point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3FU);
    }
    at += length;
    return code_point;
}

bool is_control(char32_t code_point) { return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F); }

std::string hex_escape(char32_t code_point) {
    std::array<char, 8> buffer{};
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<std::uint32_t>(code_point), 16);
    if (error != std::errc{}) std::terminate();
    return "\\u{" + std::string(buffer.data(), end) + "}";
}

std::string mismatch_text(std::string_view kind, const Json& found, std::string_view expected) {
    std::string text(kind);
    text += ": ";
    text += describe_unexpected(found);
    text += ", expected ";
    text += expected;
    return text;
}

std::string quoted_key(std::string_view key) { return "`" + std::string(key) + "`"; }

}  // namespace

std::string format_unexpected_float(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    std::string text = std::signbit(value) ? "-" : "";
    const ShortestDecimal shortest = shortest_decimal(value);
    const std::string& digits = shortest.digits;
    const int point = shortest.point;
    const auto digit_count = static_cast<int>(digits.size());
    if (point <= 0) {
        text += "0.";
        text.append(static_cast<std::size_t>(-point), '0');
        text += digits;
    } else if (point >= digit_count) {
        text += digits;
        text.append(static_cast<std::size_t>(point - digit_count), '0');
        text += ".0";
    } else {
        const auto split = static_cast<std::size_t>(point);
        text += digits.substr(0, split);
        text += '.';
        text += digits.substr(split);
    }
    return text;
}

std::string quote_for_error(std::string_view text) {
    const std::string valid = to_valid_utf8(text);
    std::string out = "\"";
    for (std::size_t at = 0; at < valid.size();) {
        const std::size_t start = at;
        const char32_t code_point = next_code_point(valid, at);
        switch (code_point) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\0':
                out += "\\0";
                break;
            default:
                if (is_control(code_point)) {
                    out += hex_escape(code_point);
                } else {
                    out.append(valid, start, at - start);
                }
        }
    }
    out += '"';
    return out;
}

std::string describe_unexpected(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return "null";
        case Json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + format_unexpected_float(value.get<double>()) + "`";
        case Json::value_t::string:
            return "string " + quote_for_error(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
    }
    return "null";
}

std::string invalid_type_text(const Json& found, std::string_view expected) {
    return mismatch_text("invalid type", found, expected);
}

std::string invalid_value_text(const Json& found, std::string_view expected) {
    return mismatch_text("invalid value", found, expected);
}

std::string invalid_length_text(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field_text(std::string_view key) { return "missing field " + quoted_key(key); }

std::string duplicate_field_text(std::string_view key) { return "duplicate field " + quoted_key(key); }

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args " + quoted_key(key) + " for command " + quoted_key(command) + ": " + std::string(reason);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
}

namespace detail {

Result<const Json*> find_arg(const Request& request, std::string_view key) {
    if (std::holds_alternative<BytesPayload>(request.body)) {
        return make_error(invalid_args_text(key, request.name, bytes_payload_text(request.name, key)));
    }
    const Json& body = std::get<Json>(request.body);
    if (!body.is_object()) return static_cast<const Json*>(nullptr);
    const auto found = body.find(key);
    if (found == body.end()) return static_cast<const Json*>(nullptr);
    return &*found;
}

}  // namespace detail

}  // namespace quorvel
