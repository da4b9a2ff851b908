#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/record.hpp"
#include "services/probe/scan_input.hpp"

using namespace quorvel::probe;

namespace quorvel {

// Failures name addresses by their text rather than by their bytes.
[[maybe_unused]] static void PrintTo(const IpAddress& address, std::ostream* out) { *out << format_ip(address); }

namespace {

using Texts = std::vector<std::string>;
using Ports = std::vector<std::uint16_t>;

Texts texts_of(const std::vector<IpAddress>& addresses) {
    Texts texts;
    for (const auto& address : addresses) texts.push_back(format_ip(address));
    return texts;
}

IpAddress address_of(std::string_view text) {
    const auto address = parse_ip_literal(text);
    EXPECT_TRUE(address.has_value()) << text;
    return address.value_or(IpAddress{});
}

/// Every port from `first` to `last`.
Ports port_span(std::uint16_t first, std::uint16_t last) {
    Ports ports;
    for (std::uint32_t port = first; port <= last; ++port) ports.push_back(static_cast<std::uint16_t>(port));
    return ports;
}

Ports common_ports() { return {COMMON_PORTS.begin(), COMMON_PORTS.end()}; }

Ports sorted_union(Ports a, const Ports& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return a;
}

// ---------------------------------------------------------------- literals

TEST(ScanInputLiteral, AcceptsStandardFormsAndWritesTheCanonicalText) {
    struct Case {
        const char* text;
        const char* canonical;
    };
    const Case cases[] = {
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"10.0.0.1", "10.0.0.1"},
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},  // "::" for one group is read, never written
        {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
        {"FE80::ABCD", "fe80::abcd"},
        {"0001:00a0::0", "1:a0::"},
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},  // the longer run is compressed
        {"1:0:0:0:2:0:0:0", "1::2:0:0:0"},  // of two equal runs, the first
        {"0:0:0:1:0:0:0:0", "0:0:0:1::"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},  // IPv4-mapped keeps its dotted tail
        {"::ffff:c000:0201", "::ffff:192.0.2.1"},
        {"64:ff9b::192.0.2.1", "64:ff9b::c000:201"},  // any other dotted tail is just two groups
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
        {"::ffff:ffff:ffff:ffff", "::ffff:ffff:ffff:ffff"},  // not mapped: bytes 8 and 9 are set
    };
    for (const auto& c : cases) {
        const auto address = parse_ip_literal(c.text);
        ASSERT_TRUE(address.has_value()) << c.text;
        EXPECT_EQ(format_ip(*address), c.canonical) << c.text;
        EXPECT_EQ(parse_ip_literal(c.canonical), address) << c.canonical;
    }
}

TEST(ScanInputLiteral, RefusesAnythingElse) {
    const char* const cases[] = {
        "",
        "1.2.3",
        "1.2.3.4.5",
        "1.2.3.256",
        "1..2.3",
        "1.2.3.4.",
        "01.2.3.4",  // a leading zero reads as octal elsewhere
        "1.2.3.0x1",
        "+1.2.3.4",
        "1.2.3.-4",
        " 1.2.3.4",  // literals are plain: no blanks
        "1234.1.1.1",
        "1:2:3:4:5:6:7:8:9",
        "1:2:3:4:5:6:7",
        "1:2:3:4:5:6:7:8::",  // "::" must stand for at least one group
        "1::2::3",
        ":::",
        "1:::2",
        ":1::",
        "1::2:",
        ":1:2:3:4:5:6:7:8",
        "12345::",
        "g::",
        "::1.2.3.4:5",  // a dotted part only at the end
        "1.2.3.4::",
        "::1.2.3.04",
        "1:2:3:4:5:6:7:1.2.3.4",  // nine groups
        "fe80::1%eth0",
        "[::1]",
        "::1/128",
        "10.0.0.1-10.0.0.2",
    };
    for (const char* text : cases) EXPECT_FALSE(parse_ip_literal(text).has_value()) << text;
}

TEST(ScanInputLiteral, OrdersIpv4FirstThenNumerically) {
    const char* const ascending[] = {
        "0.0.0.0", "10.0.0.9",       "10.0.0.10", "10.0.1.0", "255.255.255.255", "::",
        "::1",     "::ffff:0.0.0.1", "fe80::9",   "fe80::10", "ffff::",
    };
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_LT(address_of(ascending[i]), address_of(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    }
    EXPECT_EQ(address_of("::ffff:1.2.3.4"), address_of("::FFFF:102:304"));
    EXPECT_NE(address_of("1.2.3.4"), address_of("::ffff:1.2.3.4"));
    EXPECT_EQ(ipv4_bits_of(address_of("10.0.0.1")), 0x0a000001U);
}

TEST(ScanInputParseIp, TrimsStripsBracketsAndNamesTheStrippedText) {
    struct Case {
        const char* text;
        const char* result;  // canonical address, or the error text
    };
    const Case cases[] = {
        {" 10.0.0.1\t", "10.0.0.1"},
        {"\u3000\u00a010.0.0.1\u2029", "10.0.0.1"},
        {"[::1]", "::1"},
        {"[[fe80::1]]", "fe80::1"},
        {" [::1] ", "::1"},
        {"[10.0.0.1", "10.0.0.1"},
        {"192.168.1.300", "invalid IP '192.168.1.300': invalid IP address syntax"},
        {" [bogus] ", "invalid IP 'bogus': invalid IP address syntax"},
        {"[ ::1 ]", "invalid IP ' ::1 ': invalid IP address syntax"},  // blanks inside brackets stay
        {"[::1]:80", "invalid IP '::1]:80': invalid IP address syntax"},
        {"", "invalid IP '': invalid IP address syntax"},
        {"router.local", "invalid IP 'router.local': invalid IP address syntax"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_ip(c.text);
        EXPECT_EQ(parsed ? format_ip(*parsed) : parsed.error(), c.result) << c.text;
    }
}

// ---------------------------------------------------------------- ranges

TEST(ScanInputRange, ExpandsBlocksAndSpans) {
    struct Case {
        const char* text;
        std::size_t count;
        const char* first;
        const char* last;
    };
    const Case cases[] = {
        {" 192.168.1.0/24 ", 254, "192.168.1.1", "192.168.1.254"},
        {"\u3000192.168.1.0/24\u00a0", 254, "192.168.1.1", "192.168.1.254"},
        {"192.168.1.77/24", 254, "192.168.1.1", "192.168.1.254"},  // host bits masked off
        {"10.0.0.0/22", 1022, "10.0.0.1", "10.0.3.254"},
        {"10.0.2.9/22", 1022, "10.0.0.1", "10.0.3.254"},
        {"10.0.0.0/30", 2, "10.0.0.1", "10.0.0.2"},
        {"10.0.0.5/31", 2, "10.0.0.4", "10.0.0.5"},  // /31 and /32 keep every address
        {"10.0.0.5/32", 1, "10.0.0.5", "10.0.0.5"},
        {"10.0.0.5/032", 1, "10.0.0.5", "10.0.0.5"},
        {"255.255.255.255/32", 1, "255.255.255.255", "255.255.255.255"},  // no wrap at the top
        {"255.255.255.255/31", 2, "255.255.255.254", "255.255.255.255"},
        {"255.255.255.255/24", 254, "255.255.255.1", "255.255.255.254"},
        {"0.0.0.0/31", 2, "0.0.0.0", "0.0.0.1"},
        {"fe80::/120", 256, "fe80::", "fe80::ff"},  // IPv6 keeps first and last
        {"fe80::1234/120", 256, "fe80::1200", "fe80::12ff"},
        {"fe80::1234/124", 16, "fe80::1230", "fe80::123f"},
        {"fe80::7/128", 1, "fe80::7", "fe80::7"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/120", 256, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ff00",
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"10.0.0.1 - 10.0.0.3", 3, "10.0.0.1", "10.0.0.3"},
        {"10.0.0.1\u3000-\t10.0.0.3", 3, "10.0.0.1", "10.0.0.3"},
        {"10.0.0.7-10.0.0.7", 1, "10.0.0.7", "10.0.0.7"},
        {"10.0.0.250-10.0.1.5", 12, "10.0.0.250", "10.0.1.5"},
        {"10.0.0.0-10.0.3.255", 1024, "10.0.0.0", "10.0.3.255"},  // exactly MAX_SCAN_HOSTS
        {"255.255.252.0-255.255.255.255", 1024, "255.255.252.0", "255.255.255.255"},
        {"fe80::-fe80::3ff", 1024, "fe80::", "fe80::3ff"},
        {"::ffff:ffff:ffff:fffe-0:0:0:1::1", 4, "::ffff:ffff:ffff:fffe", "::1:0:0:0:1"},  // carry into the high half
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe-ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 2,
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    for (const auto& c : cases) {
        const auto range = parse_range(c.text);
        ASSERT_TRUE(range.ok()) << c.text << ": " << range.error();
        ASSERT_EQ(range->size(), c.count) << c.text;
        EXPECT_EQ(format_ip(range->front()), c.first) << c.text;
        EXPECT_EQ(format_ip(range->back()), c.last) << c.text;
        EXPECT_TRUE(std::is_sorted(range->begin(), range->end())) << c.text;
        EXPECT_EQ(std::adjacent_find(range->begin(), range->end()), range->end()) << c.text;
    }
}

TEST(ScanInputRange, SpansStepThroughEveryAddress) {
    struct Case {
        const char* text;
        Texts addresses;
    };
    const Case cases[] = {
        {"10.0.0.254-10.0.1.1", {"10.0.0.254", "10.0.0.255", "10.0.1.0", "10.0.1.1"}},
        {"fe80::fffe-fe80::1:1", {"fe80::fffe", "fe80::ffff", "fe80::1:0", "fe80::1:1"}},
        {"::ffff:ffff:ffff:ffff-0:0:0:1::1", {"::ffff:ffff:ffff:ffff", "0:0:0:1::", "::1:0:0:0:1"}},
    };
    for (const auto& c : cases) {
        const auto range = parse_range(c.text);
        ASSERT_TRUE(range.ok()) << c.text << ": " << range.error();
        EXPECT_EQ(texts_of(*range), c.addresses) << c.text;
    }
}

TEST(ScanInputRange, ListsAreSortedByNumberAndDeduplicated) {
    struct Case {
        const char* text;
        Texts addresses;
    };
    const Case cases[] = {
        {"10.0.0.9, [fe80::1], 10.0.0.2, 10.0.0.9", {"10.0.0.2", "10.0.0.9", "fe80::1"}},
        {"10.0.0.10,10.0.0.9", {"10.0.0.9", "10.0.0.10"}},  // numbers, not text
        {"::ffff:10.0.0.1, 10.0.0.1, ::1", {"10.0.0.1", "::1", "::ffff:10.0.0.1"}},
        {"fe80::1, FE80:0::1, [fe80::0001]", {"fe80::1"}},
        {",10.0.0.1,,\u3000,", {"10.0.0.1"}},
        {", , ,", {}},  // commas and blanks: an empty list, no error
        {",", {}},
        {"[::1]", {"::1"}},
        {"10.0.0.1", {"10.0.0.1"}},
    };
    for (const auto& c : cases) {
        const auto range = parse_range(c.text);
        ASSERT_TRUE(range.ok()) << c.text << ": " << range.error();
        EXPECT_EQ(texts_of(*range), c.addresses) << c.text;
    }
}

TEST(ScanInputRange, RefusesWithTheExactText) {
    const std::string too_large = "range too large (max 1024 hosts)";
    const std::string too_wide = "IPv6 CIDR too wide (use /120 or narrower, max 1024 hosts)";
    const std::string bad_cidr = "invalid CIDR: invalid IP address syntax";
    struct Case {
        const char* text;
        std::string error;
    };
    const Case cases[] = {
        {"", "empty range"},
        {" \t\u3000\u2028 ", "empty range"},
        {"10.0.0.0/21", too_large},
        {"10.0.0.0/0", too_large},
        {"fe80::/119", too_wide},
        {"::/0", too_wide},
        {"10.0.0.0/33", bad_cidr},
        {"fe80::/129", bad_cidr},
        {"10.0.0.0/", bad_cidr},
        {"/24", bad_cidr},
        {"10.0.0.0/24x", bad_cidr},
        {"10.0.0.0/+24", bad_cidr},
        {"10.0.0.0/-1", bad_cidr},
        {"10.0.0.0 /24", bad_cidr},  // no blanks inside a block
        {"[fe80::]/120", bad_cidr},  // no brackets in a block
        {"10.0.0.0/24/8", bad_cidr},
        {"10.0.0.0/99999999999", bad_cidr},
        {"10.0.0.0/24, 10.0.1.0/24", bad_cidr},  // "/" decides before "," does
        {"10.0.0.1-10.0.0.9/30", bad_cidr},
        {"10.0.0.3-10.0.0.1", "range start > end"},
        {"fe80::9 - fe80::1", "range start > end"},
        {"10.0.0.0-10.0.4.0", too_large},  // 1025 addresses
        {"fe80::-fe80::400", too_large},
        {"::-ffff::", too_large},  // the span only fits in 128 bits
        {"0.0.0.0-255.255.255.255", too_large},
        // Mixed families are no span: the whole text is read as one address.
        {"10.0.0.1-fe80::1", "invalid IP '10.0.0.1-fe80::1': invalid IP address syntax"},
        // No spans inside lists; the failing piece is named.
        {"10.0.0.1-10.0.0.5,10.0.0.9", "invalid IP '10.0.0.1-10.0.0.5': invalid IP address syntax"},
        {"[fe80::1]-[fe80::9]", "invalid IP 'fe80::1]-[fe80::9': invalid IP address syntax"},
        {"192.168.1.300", "invalid IP '192.168.1.300': invalid IP address syntax"},
        {"10.0.0.1, bogus, 10.0.0.300", "invalid IP 'bogus': invalid IP address syntax"},  // first bad piece
        {"10.0.0.1,  [ x ] ", "invalid IP ' x ': invalid IP address syntax"},
        {"router.local", "invalid IP 'router.local': invalid IP address syntax"},
        {"10.0.0.1-", "invalid IP '10.0.0.1-': invalid IP address syntax"},
    };
    for (const auto& c : cases) {
        const auto range = parse_range(c.text);
        ASSERT_FALSE(range.ok()) << c.text << " gave " << range->size() << " addresses";
        EXPECT_EQ(range.error(), c.error) << c.text;
    }
}

TEST(ScanInputRange, ListsAreBoundedAfterDuplicatesGo) {
    const auto list_of = [](std::uint32_t count) {
        std::string text;
        for (std::uint32_t i = 0; i < count; ++i) text += format_ip(ipv4_from_bits(0x0a000000U + i)) + ",";
        return text;
    };
    const auto full = parse_range(list_of(MAX_SCAN_HOSTS) + list_of(MAX_SCAN_HOSTS));  // each address twice
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full->size(), MAX_SCAN_HOSTS);

    const auto over = parse_range(list_of(MAX_SCAN_HOSTS + 1));
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), "range too large (max 1024 hosts)");
}

// ---------------------------------------------------------------- private rule

TEST(ScanInputPrivate, KnowsThePrivateBlocksExactly) {
    struct Case {
        const char* address;
        bool is_private;
    };
    const Case cases[] = {
        {"10.0.0.0", true},
        {"10.255.255.255", true},
        {"9.255.255.255", false},
        {"11.0.0.0", false},
        {"172.15.255.255", false},
        {"172.16.0.0", true},
        {"172.31.255.255", true},
        {"172.32.0.0", false},
        {"192.167.255.255", false},
        {"192.168.0.1", true},
        {"192.168.255.255", true},
        {"192.169.0.0", false},
        {"169.253.255.255", false},
        {"169.254.0.1", true},
        {"169.255.0.0", false},
        {"127.0.0.1", true},
        {"127.255.255.255", true},
        {"128.0.0.0", false},
        {"0.0.0.0", false},
        {"100.64.0.1", false},  // shared address space is not ours
        {"8.8.8.8", false},
        {"224.0.0.251", false},
        {"255.255.255.255", false},
        {"fe80::1", true},
        {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
        {"fec0::", false},
        {"fe7f:ffff::", false},
        {"fc00::", true},
        {"fd00::1", true},
        {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
        {"fbff:ffff::", false},
        {"fe00::", false},
        {"::1", true},
        {"::", false},
        {"::2", false},
        {"0:0:0:0:0:0:0:1", true},
        {"1::1", false},
        {"::ffff:192.168.1.1", false},  // mapped addresses are public
        {"::ffff:127.0.0.1", false},
        {"ff02::1", false},
        {"2001:db8::1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_private_addr(address_of(c.address)), c.is_private) << c.address;
}

TEST(ScanInputPrivate, ListIsPublicWhenAnyAddressIs) {
    struct Case {
        const char* range;
        bool is_public;
    };
    const Case cases[] = {
        {"192.168.1.5, 127.0.0.1, fe80::1, fd00::1", false},
        {"192.168.1.0/24", false},
        {"192.168.1.5, 100.64.0.1", true},
        {"8.8.8.8", true},
        {"10.255.255.254-11.0.0.1", true},  // the span leaves 10/8 at its end
        {"fe80::/120", false},
        {"100.64.0.0/30", true},
        {",", false},  // the empty list holds no public address
    };
    for (const auto& c : cases) {
        const auto range = parse_range(c.range);
        ASSERT_TRUE(range.ok()) << c.range << ": " << range.error();
        EXPECT_EQ(has_public_addr(*range), c.is_public) << c.range;
    }
}

// ---------------------------------------------------------------- port lists

TEST(ScanInputPorts, ParsesPortsAndRanges) {
    struct Case {
        const char* text;
        Ports ports;
    };
    const Case cases[] = {
        {"", {}},
        {" , ,, \u3000", {}},
        {"22, 80, 8000-8002", {22, 80, 8000, 8001, 8002}},
        {"80,22,80", {22, 80}},
        {"443,+443", {443}},
        {"+443", {443}},
        {"0080", {80}},
        {"000000000000000000000443", {443}},  // long digit runs do not overflow
        {"65535", {65535}},
        {"1", {1}},
        {" 10 - 12 ", {10, 11, 12}},
        {"\u00a05\u3000-\u20057", {5, 6, 7}},
        {"5-5", {5}},
        {"+1-+3", {1, 2, 3}},
        {"3-5,1-4", {1, 2, 3, 4, 5}},
        {"65534-65535", {65534, 65535}},
    };
    for (const auto& c : cases) {
        const auto ports = parse_port_list(c.text);
        ASSERT_TRUE(ports.ok()) << c.text << ": " << ports.error();
        EXPECT_EQ(*ports, c.ports) << c.text;
    }

    const auto all = parse_port_list("1-65535");  // no bound of its own
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(*all, port_span(1, 65535));
}

TEST(ScanInputPorts, RefusesTheFirstBadItem) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"0", "invalid port: 0"},
        {"+0", "invalid port: +0"},
        {"000", "invalid port: 000"},
        {"65536", "invalid port: 65536"},
        {"99999999999999999999", "invalid port: 99999999999999999999"},
        {"abc", "invalid port: abc"},
        {"8o", "invalid port: 8o"},
        {"+", "invalid port: +"},
        {"++80", "invalid port: ++80"},
        {"8 0", "invalid port: 8 0"},
        {"80;443", "invalid port: 80;443"},
        {"0x50", "invalid port: 0x50"},
        {"\uff18\uff10", "invalid port: \uff18\uff10"},  // full-width digits are no digits
        {"22, abc, 0", "invalid port: abc"},
        {" 22 , 0 ", "invalid port: 0"},
        {"0-10", "invalid port range: 0-10"},
        {"10-5", "invalid port range: 10-5"},
        {" 10 - 5 ", "invalid port range: 10 - 5"},  // the item as trimmed
        {"1-2-3", "invalid port range: 1-2-3"},
        {"--", "invalid port range: --"},
        {"-5", "invalid port: "},  // the empty first part
        {"5-", "invalid port: "},
        {"-", "invalid port: "},
        {"x-y", "invalid port: x"},  // the first part is tested first
        {"5-y", "invalid port: y"},
        {"1-65536", "invalid port: 65536"},
        {"+-5", "invalid port: +"},
        {"1-3, 9-2", "invalid port range: 9-2"},
    };
    for (const auto& c : cases) {
        const auto ports = parse_port_list(c.text);
        ASSERT_FALSE(ports.ok()) << c.text;
        EXPECT_EQ(ports.error(), c.error) << c.text;
    }
}

TEST(ScanInputPorts, PresetsGiveTheirFixedLists) {
    EXPECT_EQ(preset_ports("1-1024"), port_span(1, 1024));
    const Ports common = common_ports();
    EXPECT_EQ(common.size(), 25U);
    EXPECT_TRUE(std::is_sorted(common.begin(), common.end()));
    EXPECT_EQ(common.front(), 21);
    EXPECT_EQ(common.back(), 27017);
    for (const char* preset : {"common", "", "custom", "1-1024 ", "1 - 1024"}) {
        EXPECT_EQ(preset_ports(preset), common) << preset;
    }
}

TEST(ScanInputPorts, BuildsTheListOfEachPreset) {
    const std::string required = "custom_ports_required";
    const std::string too_many = "too_many_ports:512";
    struct Case {
        const char* what;
        const char* preset;
        std::optional<std::string> custom;
        Ports ports;
        std::string error;  // empty: success with `ports`
    };
    const Case cases[] = {
        {"custom without text", "custom", std::nullopt, {}, required},
        {"custom with empty text", "custom", "", {}, required},
        {"custom with blanks", "custom", " \u3000\t", {}, required},
        {"custom with commas and blanks only", "custom", " , ,", {}, required},
        {"custom list", "custom", "80, 22, 80", {22, 80}, ""},
        {"custom keeps only its own ports", "custom", " 7 ", {7}, ""},
        {"custom at the bound", "custom", "1-512", port_span(1, 512), ""},
        {"custom over the bound", "custom", "1-513", {}, too_many},
        {"custom far over the bound", "custom", "1-600", {}, too_many},
        {"custom whole range", "custom", "1-65535", {}, too_many},
        {"custom duplicates count once", "custom", "1-512, 1-512, 512", port_span(1, 512), ""},
        {"custom bad text", "custom", "80, abc", {}, "invalid port: abc"},
        {"custom bad before count", "custom", "1-600, 0", {}, "invalid port: 0"},
        {"common alone", "common", std::nullopt, common_ports(), ""},
        {"common with blank text", "common", "  ", common_ports(), ""},
        {"common with commas only", "common", ",,", common_ports(), ""},
        {"common with extras", "common", "8000-8010, 22", sorted_union(common_ports(), port_span(8000, 8010)), ""},
        {"common with extras already held", "common", "443, 22", common_ports(), ""},
        {"common at the bound", "common", "1-499", sorted_union(common_ports(), port_span(1, 499)), ""},
        {"common over the bound", "common", "1-500", {}, too_many},
        {"common with bad text", "common", "22, 0-10", {}, "invalid port range: 0-10"},
        {"any other preset is common", "top", "9", sorted_union(common_ports(), {9}), ""},
        {"an empty preset is common", "", "9", sorted_union(common_ports(), {9}), ""},
        {"presets match exactly", "Custom", std::nullopt, common_ports(), ""},
        {"presets are not trimmed", " custom", "99999", {}, "invalid port: 99999"},
        {"1-1024 ignores bad text", "1-1024", "not a port list", port_span(1, 1024), ""},
        {"1-1024 ignores extra ports", "1-1024", "8080, 1-65535", port_span(1, 1024), ""},
        {"1-1024 without text", "1-1024", std::nullopt, port_span(1, 1024), ""},
    };
    for (const auto& c : cases) {
        const auto ports = build_port_list(c.preset, c.custom);
        if (c.error.empty()) {
            ASSERT_TRUE(ports.ok()) << c.what << ": " << ports.error();
            EXPECT_EQ(*ports, c.ports) << c.what;
        } else {
            ASSERT_FALSE(ports.ok()) << c.what << " gave " << ports->size() << " ports";
            EXPECT_EQ(ports.error(), c.error) << c.what;
        }
    }
    // The worked example: 25 common ports and 8000 to 8010, 22 counted once.
    const auto example = build_port_list("common", "8000-8010, 22");
    ASSERT_TRUE(example.ok());
    EXPECT_EQ(example->size(), 36U);
}

// ---------------------------------------------------------------- arguments

TEST(ScanInputArgs, DecodesFromAnObjectWithDefaults) {
    const auto args = decode_record<ProbeStartArgs>(
        Json::parse(R"({"range": "10.0.0.0/24", "scanPorts": true, "portPreset": "common", "extra": 1})"));
    ASSERT_TRUE(args.ok()) << args.error();
    EXPECT_EQ(*args, (ProbeStartArgs{.range = "10.0.0.0/24",
                                     .scan_ports = true,
                                     .port_preset = "common",
                                     .custom_ports = std::nullopt,
                                     .timeout_ms = 1000,
                                     .concurrency = 64,
                                     .discovery_method = "auto",
                                     .allow_public = false}));

    const auto full = decode_record<ProbeStartArgs>(Json::parse(
        R"({"range": "r", "scanPorts": false, "portPreset": "custom", "customPorts": "22", "timeoutMs": 150,
            "concurrency": 0, "discoveryMethod": "mdns", "allowPublic": true})"));
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(*full, (ProbeStartArgs{"r", false, "custom", "22", 150, 0, "mdns", true}));

    const auto array =
        decode_record<ProbeStartArgs>(Json::parse(R"(["r", false, "custom", "22", 150, 0, "mdns", true])"));
    ASSERT_TRUE(array.ok()) << array.error();
    EXPECT_EQ(*array, *full);
}

TEST(ScanInputArgs, RefusesWithTheRecordTexts) {
    struct Case {
        const char* json;
        const char* result;  // "ok" or the error text
    };
    const Case cases[] = {
        {R"({"scanPorts": true, "portPreset": "common"})", "missing field `range`"},
        {R"({"range": "r", "portPreset": "common"})", "missing field `scanPorts`"},
        {R"({"range": "r", "scanPorts": true})", "missing field `portPreset`"},
        {R"({"range": "r", "scanPorts": true, "portPreset": "c", "customPorts": null})", "ok"},
        {R"({"range": "r", "scanPorts": true, "portPreset": "c", "timeoutMs": null})",
         "invalid type: null, expected u32"},
        {R"({"range": "r", "scanPorts": true, "portPreset": "c", "discoveryMethod": null})",
         "invalid type: null, expected a string"},
        {R"({"range": "r", "scanPorts": true, "portPreset": "c", "allowPublic": null})",
         "invalid type: null, expected a boolean"},
        {R"({"range": "r", "scanPorts": true, "portPreset": "c", "concurrency": -1})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"range": "r", "scanPorts": true, "portPreset": "c", "customPorts": 22})",
         "invalid type: integer `22`, expected a string"},
        {R"({"range": null, "scanPorts": true, "portPreset": "c"})", "invalid type: null, expected a string"},
        // customPorts has no default: an array may not end before it...
        {R"(["r", true, "c"])", "invalid length 3, expected struct ProbeStartArgs with 8 elements"},
        // ...but may end right after it.
        {R"(["r", true, "c", null])", "ok"},
        {R"(["r", true, "c", "22", 5, 6, "icmp", false, 1])", "invalid length 9, expected fewer elements in array"},
        {R"([])", "invalid length 0, expected struct ProbeStartArgs with 8 elements"},
        {"null", "invalid type: null, expected struct ProbeStartArgs"},
    };
    for (const auto& c : cases) {
        const auto args = decode_record<ProbeStartArgs>(Json::parse(c.json));
        EXPECT_EQ(args ? std::string("ok") : args.error(), c.result) << c.json;
    }
}

}  // namespace
}  // namespace quorvel
