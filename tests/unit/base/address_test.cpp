#include "base/address.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace quorvel {
namespace {

TEST(AddressText, LiteralsAreReadStrictly) {
    struct Case {
        std::string_view text;
        bool v4;
        bool v6;
    };
    const Case cases[] = {
        {"10.0.0.5", true, false},
        {"255.255.255.255", true, false},
        {"256.0.0.1", false, false},
        {"010.0.0.5", false, false},  // a leading zero reads as octal elsewhere: refused
        {"10.1", false, false},       // the short forms inet_aton would take
        {"0x0a.0.0.5", false, false},
        {" 10.0.0.5", false, false},  // nothing is trimmed
        {"10.0.0.5 ", false, false},
        {std::string_view("10.0.0.5\0x", 10), false, false},  // an embedded NUL does not cut the text short
        {"::1", false, true},
        {"fe80::1", false, true},
        {"::ffff:10.0.0.5", false, true},
        {"fe80::1%eth0", false, false},  // no zones
        {"[::1]", false, false},
        {"1:2:3:4:5:6:7:8:9", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_ipv4_literal(c.text), c.v4);
        EXPECT_EQ(is_ipv6_literal(c.text), c.v6);
        EXPECT_EQ(is_ip_literal(c.text), c.v4 || c.v6);
    }
}

TEST(AddressText, PortsAreDecimalDigitsWithinSixteenBits) {
    struct Case {
        std::string_view text;
        std::optional<std::uint16_t> port;
    };
    const Case cases[] = {
        {"161", 161},   {"0", 0},          {"65535", 65535},  {"00161", 161},
        {"65536", {}},  {"99999999999", {}}, {"", {}},        {"+161", {}},
        {"-1", {}},     {" 161", {}},      {"16 1", {}},      {"0x10", {}},
        {"000000000000000000161", 161},  // leading zeros, however many, are zeros
        {"0000000000000000065536", {}},  // and do not hide a value past 16 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_port(c.text), c.port);
    }
}

TEST(AddressText, SocketAddressesAreALiteralAndAPort) {
    struct Case {
        std::string_view text;
        bool socket_address;
    };
    const Case cases[] = {
        {"10.0.0.5:161", true},  {"10.0.0.5:0", true},   {"[::1]:1161", true},   {"[fe80::1]:161", true},
        {"10.0.0.5", false},     {"10.0.0.5:", false},   {"10.0.0.5:70000", false}, {"::1:161", false},
        {"[::1]", false},        {"[10.0.0.5]:161", false}, {"router:161", false}, {"[::1]:x", false},
        {":161", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_socket_address(c.text), c.socket_address);
    }
}

TEST(AddressText, LiteralsGiveTheirBytesInNetworkOrder) {
    EXPECT_EQ(parse_ipv4("10.1.2.254"), (Ipv4Bytes{10, 1, 2, 254}));
    EXPECT_EQ(parse_ipv6("fe80::1:2"), (Ipv6Bytes{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}));
    EXPECT_EQ(parse_ipv6("::ffff:10.0.0.5"), (Ipv6Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 5}));
    EXPECT_EQ(parse_ipv4("::1"), std::nullopt);
    EXPECT_EQ(parse_ipv6("10.0.0.5"), std::nullopt);
    EXPECT_EQ(parse_ipv4(std::string_view("10.0.0.5\0", 9)), std::nullopt);
    EXPECT_EQ(parse_ipv6(std::string_view("::1\0:2", 6)), std::nullopt);
}

TEST(AddressText, SocketAddressesComeApartIntoAddressAndPort) {
    struct Case {
        std::string_view text;
        std::string_view address;
        bool ipv6;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"10.0.0.5:161", "10.0.0.5", false, 161},
        {"[fe80::1]:0053", "fe80::1", true, 53},
        {"[::ffff:10.0.0.5]:9", "::ffff:10.0.0.5", true, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parts = parse_socket_address(c.text);
        ASSERT_TRUE(parts.has_value());
        EXPECT_EQ(parts->address, c.address);
        EXPECT_EQ(parts->ipv6, c.ipv6);
        EXPECT_EQ(parts->port, c.port);
    }
    EXPECT_FALSE(parse_socket_address(std::string_view("10.0.0.5\0:161", 13)).has_value());
    EXPECT_FALSE(parse_socket_address(std::string_view("[::1\0]:161", 10)).has_value());
}

}  // namespace
}  // namespace quorvel
