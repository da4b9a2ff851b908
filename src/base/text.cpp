#include "base/text.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <limits>

namespace quorvel {

namespace {

// The UTF-8 forms of every White_Space character. Each starts with a lead
// byte, never a continuation byte, so matching them at the end of valid
// UTF-8 cannot split another character.
constexpr std::array<std::string_view, 25> white_space{
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00a0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

std::size_t leading_space_length(std::string_view text) {
    for (const auto space : white_space) {
        if (text.starts_with(space)) return space.size();
    }
    return 0;
}

std::size_t trailing_space_length(std::string_view text) {
    for (const auto space : white_space) {
        if (text.ends_with(space)) return space.size();
    }
    return 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
    while (const std::size_t length = leading_space_length(text)) text.remove_prefix(length);
    while (const std::size_t length = trailing_space_length(text)) text.remove_suffix(length);
    return text;
}

std::string unicode_upper(std::string_view text) {
    const std::string copy(text);
    if (g_utf8_validate(copy.data(), static_cast<gssize>(copy.size()), nullptr) == 0) {
        std::string upper = copy;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
        return upper;
    }
    const std::unique_ptr<gchar, decltype(&g_free)> upper(g_utf8_strup(copy.data(), static_cast<gssize>(copy.size())),
                                                          &g_free);
    return {upper.get()};
}

std::string lower_ascii(std::string_view text) {
    std::string lowered(text);
    for (auto& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

std::uint64_t leading_decimal_u64(std::string_view text) {
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (largest - digit) / 10) return largest;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace quorvel
