#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvel {
namespace {

// The edges of each sequence length: the last character of a length is
// valid, one step past the edge (overlong, surrogate, beyond U+10FFFF) is not.
TEST(Utf8, EveryEdgeOfTheEncodingIsCheckedInPlace) {
    struct Case {
        std::string_view bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {std::string_view("a\0b", 3), true},  // NUL is a character
        {"\x7F", true},
        {"\xC2\x80", true},           // U+0080, the first two-byte character
        {"\xC1\xBF", false},          // overlong U+007F
        {"\xDF\xBF", true},           // U+07FF
        {"\xE0\xA0\x80", true},       // U+0800
        {"\xE0\x9F\xBF", false},      // overlong U+07FF
        {"\xED\x9F\xBF", true},       // U+D7FF, just below the surrogates
        {"\xED\xA0\x80", false},      // U+D800, a surrogate
        {"\xEE\x80\x80", true},       // U+E000, just above them
        {"\xEF\xBF\xBF", true},       // U+FFFF
        {"\xF0\x90\x80\x80", true},   // U+10000
        {"\xF0\x8F\xBF\xBF", false},  // overlong U+FFFF
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last character
        {"\xF4\x90\x80\x80", false},  // beyond it
        {"\xF5\x80\x80\x80", false},  // a lead byte UTF-8 never uses
        {"\xE2\x82", false},          // cut short by the end
        {"\xE2\x82x", false},         // cut short by an ASCII byte
        {"\xE2x\xAC", false},         // a later byte that is no continuation
        {"\x80", false},              // a continuation byte alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(to_valid_utf8(c.bytes) == c.bytes, c.valid);
    }
}

}  // namespace
}  // namespace quorvel
