#include "services/network/dns_message.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/dns_wire.hpp"

namespace quorvel::dns {
namespace {

using Bytes = std::vector<std::uint8_t>;

using quorvel::testing::wire_name;

void put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8U));
    out.push_back(static_cast<std::uint8_t>(value & 0xffU));
}

struct Rr {
    std::uint16_t type;
    Bytes data;
};

// A response to 4.3.2.1.in-addr.arpa. PTR with these answers, each owned by
// a pointer back to the question name.
Bytes response(const std::vector<Rr>& answers) {
    Bytes out;
    put16(out, 0x1234);
    put16(out, 0x8180);
    put16(out, 1);
    put16(out, static_cast<std::uint16_t>(answers.size()));
    put16(out, 0);
    put16(out, 0);
    const auto question = wire_name({"4", "3", "2", "1", "in-addr", "arpa"});
    out.insert(out.end(), question.begin(), question.end());
    put16(out, type_ptr);
    put16(out, class_in);
    for (const auto& answer : answers) {
        put16(out, 0xc00c);
        put16(out, answer.type);
        put16(out, class_in);
        put16(out, 0);
        put16(out, 60);
        put16(out, static_cast<std::uint16_t>(answer.data.size()));
        out.insert(out.end(), answer.data.begin(), answer.data.end());
    }
    return out;
}

TEST(DnsWalker, ParsesHeaderQuestionAndRecords) {
    const auto message = response({{type_ptr, wire_name({"host", "example", "lan"})}, {type_a, {10, 1, 2, 3}}});
    const auto parsed = parse_message(message);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->header.id, 0x1234);
    EXPECT_TRUE(parsed->header.is_response());
    EXPECT_EQ(parsed->header.rcode(), 0);
    ASSERT_EQ(parsed->questions.size(), 1U);
    EXPECT_EQ(parsed->questions[0].name, "4.3.2.1.in-addr.arpa");
    ASSERT_EQ(parsed->answers().size(), 2U);
    EXPECT_EQ(parsed->records[0].name, "4.3.2.1.in-addr.arpa");  // through the compression pointer
    EXPECT_EQ(parsed->records[0].ttl, 60U);
    EXPECT_EQ(record_data_text(message, parsed->records[1]), "10.1.2.3");
}

TEST(DnsWalker, FirstAnswerTextWhateverItsType) {
    struct Case {
        const char* what;
        std::vector<Rr> answers;
        std::optional<std::string> expected;
    };
    Bytes aaaa(16, 0);
    aaaa[0] = 0x20;
    aaaa[1] = 0x01;
    aaaa[15] = 1;
    const std::vector<Case> cases = {
        {"ptr", {{type_ptr, wire_name({"host", "example", "lan"})}}, "host.example.lan."},
        // An alias first: its target, not the PTR after it.
        {"cname first",
         {{type_cname, wire_name({"alias", "lan"})}, {type_ptr, wire_name({"host", "lan"})}},
         "alias.lan."},
        // A label made of dots: raw bytes, not c-ares's "\." escapes.
        {"dots only", {{type_ptr, wire_name({"..."})}}, "...."},
        {"dot inside label", {{type_ptr, wire_name({"host", "lan."})}}, "host.lan.."},
        {"root name", {{type_ptr, wire_name({})}}, "."},
        {"backslash and control bytes", {{type_ptr, wire_name({"a\\b\x01"})}}, "a\\b\x01."},
        {"invalid utf-8 replaced", {{type_ptr, wire_name({"h\xff"})}}, "h\xef\xbf\xbd."},
        {"empty rdata", {{type_ptr, {}}}, std::nullopt},
        {"no answer", {}, std::nullopt},
        {"aaaa", {{type_aaaa, aaaa}}, "2001::1"},
        {"a of wrong length", {{type_a, {1, 2, 3}}}, std::nullopt},
        {"mx", {{type_mx, [] { Bytes d{0, 10}; auto n = wire_name({"mail", "lan"}); d.insert(d.end(), n.begin(), n.end()); return d; }()}}, "10 mail.lan."},
        {"txt", {{type_txt, {2, 'h', '"', 0}}}, "\"h\\\"\" \"\""},
        {"unknown type", {{99, {0xab, 0x01}}}, "\\# 2 ab01"},
        // A name that stops before the record's data does is no name.
        {"ptr with trailing bytes", {{type_ptr, [] { auto n = wire_name({"a"}); n.push_back(7); return n; }()}}, std::nullopt},
    };
    for (const auto& row : cases) EXPECT_EQ(first_answer_text(response(row.answers)), row.expected) << row.what;
}

TEST(DnsWalker, HostileMessagesFailSafely) {
    const auto good = response({{type_ptr, wire_name({"host", "lan"})}});
    std::vector<std::pair<const char*, Bytes>> cases;
    cases.emplace_back("empty", Bytes{});
    cases.emplace_back("header cut", Bytes(good.begin(), good.begin() + 11));
    for (std::size_t cut = 12; cut < good.size(); ++cut) {
        cases.emplace_back("truncated", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
    }
    // The answer's data is a pointer to itself.
    auto loop = response({{type_ptr, {0xc0, 0x00}}});
    loop[loop.size() - 2] = static_cast<std::uint8_t>(0xc0U | ((loop.size() - 2) >> 8U));
    loop[loop.size() - 1] = static_cast<std::uint8_t>((loop.size() - 2) & 0xffU);
    cases.emplace_back("self pointer", loop);
    // Two pointers that point at each other.
    auto ping_pong = response({{type_ptr, {0xc0, 0x00, 0xc0, 0x00}}});
    const auto a = ping_pong.size() - 4;
    ping_pong[a + 1] = static_cast<std::uint8_t>(a + 2);
    ping_pong[a + 3] = static_cast<std::uint8_t>(a);
    cases.emplace_back("pointer loop", ping_pong);
    auto outside = response({{type_ptr, {0xff, 0xff}}});
    cases.emplace_back("pointer out of the message", outside);
    auto long_data = good;
    long_data[long_data.size() - 12] = 0xff;  // rdlength high byte (10 bytes of data follow)
    cases.emplace_back("rdlength past the end", long_data);
    auto many = good;
    many[7] = 200;  // claims 200 answers
    cases.emplace_back("answer count lies", many);

    for (const auto& [what, bytes] : cases) {
        EXPECT_EQ(first_answer_text(bytes), std::nullopt) << what << " " << bytes.size();
    }
    EXPECT_FALSE(parse_message(many));
}

TEST(DnsWalker, ExpandNameReportsConsumedLength) {
    const auto message = response({{type_ptr, wire_name({"host", "lan"})}});
    std::size_t used = 0;
    const auto question = expand_name(message, header_bytes, used);
    ASSERT_TRUE(question);
    EXPECT_EQ(*question, "4.3.2.1.in-addr.arpa");
    EXPECT_EQ(used, wire_name({"4", "3", "2", "1", "in-addr", "arpa"}).size());
    const auto pointer_at = header_bytes + used + 4;
    const auto owner = expand_name(message, pointer_at, used);
    ASSERT_TRUE(owner);
    EXPECT_EQ(*owner, "4.3.2.1.in-addr.arpa");
    EXPECT_EQ(used, 2U);
    EXPECT_FALSE(expand_name(message, message.size(), used));
}

TEST(DnsText, StripTrailingDots) {
    EXPECT_EQ(strip_trailing_dots("host.example.lan."), "host.example.lan");
    EXPECT_EQ(strip_trailing_dots("host.example.lan.."), "host.example.lan");
    EXPECT_EQ(strip_trailing_dots("...."), "");
    EXPECT_EQ(strip_trailing_dots("a.b"), "a.b");
    EXPECT_EQ(strip_trailing_dots(""), "");
}

TEST(DnsText, ReverseQueryNames) {
    EXPECT_EQ(reverse_query_name("10.1.2.3"), "3.2.1.10.in-addr.arpa.");
    EXPECT_EQ(reverse_query_name("192.168.0.255"), "255.0.168.192.in-addr.arpa.");
    std::string v6 = "1.0.";
    for (int i = 0; i < 22; ++i) v6 += "0.";
    v6 += "8.b.d.0.1.0.0.2.ip6.arpa.";
    ASSERT_EQ(v6.size(), 73U);
    EXPECT_EQ(reverse_query_name("2001:db8::1"), v6);
    EXPECT_EQ(reverse_query_name("::ffff:1.2.3.4")->size(), 73U);
    for (const char* no_address : {"printer", "", "10.1.2", "10.1.2.3 ", "[::1]", "256.1.1.1"}) {
        EXPECT_EQ(reverse_query_name(no_address), std::nullopt) << no_address;
    }
    // A NUL does not cut the text short into an address.
    EXPECT_EQ(reverse_query_name(std::string_view("10.1.2.3\0.9", 10)), std::nullopt);
}

}  // namespace
}  // namespace quorvel::dns
