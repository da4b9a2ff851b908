// The leading-digits reader that kernel counter files go through.
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace quorvel {
namespace {

TEST(LeadingDecimal, DigitsUpToTheFirstOtherCharacter) {
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    struct Row {
        std::string_view text;
        std::uint64_t value;
    };
    const std::vector<Row> rows = {
        {"1234\n", 1234},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {" 12", 0},   // no skipping of leading space
        {"-5", 0},    // no sign
        {"007", 7},
        {"18446744073709551615", largest},
        // One past the largest value, and far past it: saturated, not wrapped.
        {"18446744073709551616", largest},
        {"99999999999999999999999", largest},
        {"1844674407370955161", 1844674407370955161ULL},
    };
    for (const auto& row : rows) EXPECT_EQ(leading_decimal_u64(row.text), row.value) << row.text;
}

TEST(LowerAscii, OnlyTheAsciiLettersChange) {
    struct Case {
        std::string_view text;
        std::string_view lower;
    };
    const Case cases[] = {
        {"ETH0", "eth0"},
        {"Loopback Pseudo-Interface", "loopback pseudo-interface"},
        {"az@[`{AZ", "az@[`{az"},      // the bytes beside 'A'-'Z' and 'a'-'z' stay
        {"\xC3\x89TH", "\xC3\x89th"},  // É is no ASCII letter: its bytes stay
        {"\xC9", "\xC9"},              // nor is a Latin-1 byte, whatever the locale says
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(lower_ascii(c.text), c.lower);
    }
}

}  // namespace
}  // namespace quorvel
