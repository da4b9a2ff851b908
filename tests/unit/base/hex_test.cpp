#include "base/hex.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {
namespace {

TEST(Hex, EncodeIsLowerCaseAndZeroPadded) {
    EXPECT_EQ(encode_hex(std::vector<std::uint8_t>{}), "");
    EXPECT_EQ(encode_hex(std::vector<std::uint8_t>{0x00, 0x0f, 0xa5, 0xff}), "000fa5ff");
    // Text bytes above 0x7f are negative chars: they must not index below the digits.
    EXPECT_EQ(encode_hex(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
}

}  // namespace
}  // namespace quorvel
