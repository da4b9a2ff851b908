#include "base/utf8.hpp"

#include <cstddef>

namespace quorvel {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

// The length of the well-formed sequence at `at`, or, negated, the length of
// its maximal ill-formed part (at least 1) to replace by one U+FFFD.
int sequence_at(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) return 1;
    int length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;   // overlong below U+0800
        if (lead == 0xED) second_high = 0x9F;  // UTF-16 surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;   // overlong below U+10000
        if (lead == 0xF4) second_high = 0x8F;  // above U+10FFFF
    } else {
        return -1;  // a continuation byte, an overlong lead or a byte UTF-8 never uses
    }
    for (int i = 1; i < length; ++i) {
        const std::size_t position = at + static_cast<std::size_t>(i);
        if (position >= bytes.size()) return -i;
        const auto byte = static_cast<unsigned char>(bytes[position]);
        const bool fits = i == 1 ? is_continuation(byte, second_low, second_high) : is_continuation(byte);
        if (!fits) return -i;
    }
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const int length = sequence_at(bytes, at);
        if (length < 0) return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
}

void append_valid_utf8(std::string& out, std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const int length = sequence_at(bytes, at);
        if (length > 0) {
            out.append(bytes.substr(at, static_cast<std::size_t>(length)));
            at += static_cast<std::size_t>(length);
        } else {
            out.append(replacement_character);
            at += static_cast<std::size_t>(-length);
        }
    }
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_valid_utf8(out, bytes);
    return out;
}

}  // namespace quorvel
