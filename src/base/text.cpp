#include "base/text.hpp"

#include <array>
#include <cstddef>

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

}  // namespace quorvel
