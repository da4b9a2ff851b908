// Neighbour table parsers and the vendor lookup, fed with crafted bytes and
// text: nothing here reads the machine's own table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/probe/neighbors.hpp"
#include "services/probe/oui.hpp"

using namespace quorvel::probe;

namespace quorvel {
namespace {

using boost::asio::ip::make_address;
using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Kernel ABI numbers, written out here so that a wrong constant in the code
// cannot hide behind the same wrong constant in the test.
constexpr std::uint16_t nlmsg_noop = 1;
constexpr std::uint16_t nlmsg_error = 2;
constexpr std::uint16_t nlmsg_done = 3;
constexpr std::uint16_t rtm_newneigh = 28;
constexpr std::uint16_t rtm_delneigh = 29;
constexpr std::uint16_t nda_dst = 1;
constexpr std::uint16_t nda_lladdr = 2;
constexpr std::uint16_t nda_cacheinfo = 3;
constexpr std::uint8_t af_inet = 2;
constexpr std::uint8_t af_inet6 = 10;
constexpr std::uint16_t nud_reachable = 0x02;
constexpr std::uint16_t nud_stale = 0x04;
constexpr std::uint16_t nud_failed = 0x20;
constexpr std::uint16_t nud_permanent = 0x80;

// ---------------------------------------------------------------- builders
// Each writes the wire layout field by field in host byte order.

void put8(Bytes& out, std::uint8_t v) { out.push_back(v); }
void put16(Bytes& out, std::uint16_t v) {
    std::array<std::uint8_t, 2> raw{};
    std::memcpy(raw.data(), &v, raw.size());
    out.insert(out.end(), raw.begin(), raw.end());
}
void put32(Bytes& out, std::uint32_t v) {
    std::array<std::uint8_t, 4> raw{};
    std::memcpy(raw.data(), &v, raw.size());
    out.insert(out.end(), raw.begin(), raw.end());
}
void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
void pad4(Bytes& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) append(out, part);
    return out;
}

/// A route attribute: length, type, payload, padding. `length` overrides the
/// true length (header + payload).
Bytes attribute(std::uint16_t type, const Bytes& payload, std::optional<std::uint16_t> length = std::nullopt) {
    Bytes out;
    put16(out, length.value_or(static_cast<std::uint16_t>(4 + payload.size())));
    put16(out, type);
    append(out, payload);
    pad4(out);
    return out;
}

/// A netlink message: the 16-byte header and `body`, padded. `length`
/// overrides nlmsg_len; `pad` false leaves the unpadded bytes.
Bytes message(std::uint16_t type, const Bytes& body, std::optional<std::uint32_t> length = std::nullopt,
              bool pad = true) {
    Bytes out;
    put32(out, length.value_or(static_cast<std::uint32_t>(16 + body.size())));
    put16(out, type);
    put16(out, 0x0002);  // NLM_F_MULTI, as the kernel marks dump parts
    put32(out, 1);       // seq
    put32(out, 4242);    // our port id
    append(out, body);
    if (pad) pad4(out);
    return out;
}

Bytes ndmsg(std::uint8_t family, std::uint16_t state) {
    Bytes out;
    put8(out, family);
    put8(out, 0);
    put16(out, 0);
    put32(out, 3);  // ifindex
    put16(out, state);
    put8(out, 0);  // flags
    put8(out, 1);  // type
    return out;
}

Bytes neighbor(std::uint8_t family, std::uint16_t state, const Bytes& attributes) {
    return message(rtm_newneigh, concat({ndmsg(family, state), attributes}));
}

Bytes ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return {a, b, c, d}; }
const Bytes fe80_1 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const Bytes mac_a = {0x00, 0x0c, 0x29, 0x0a, 0x0b, 0x0c};
const Bytes mac_b = {0x52, 0x54, 0x00, 0xaa, 0xbb, 0xcc};

Bytes ipv4_neighbor(const Bytes& address, const Bytes& mac, std::uint16_t state = nud_reachable) {
    return neighbor(af_inet, state, concat({attribute(nda_dst, address), attribute(nda_lladdr, mac)}));
}

Bytes error_message(std::int32_t code) {
    Bytes body;
    put32(body, static_cast<std::uint32_t>(code));
    append(body, Bytes(16, 0));  // the request's header, echoed
    return message(nlmsg_error, body);
}

Bytes done_message() {
    Bytes body;
    put32(body, 0);
    return message(nlmsg_done, body);
}

/// The first `length` bytes of a message, with nlmsg_len saying so.
Bytes resized(Bytes bytes, std::uint32_t length) {
    bytes.resize(length);
    std::memcpy(bytes.data(), &length, sizeof length);
    return bytes;
}

std::vector<NeighborEntry> entries_of(const Bytes& bytes) { return parse_neighbor_dump(bytes).entries; }

NeighborEntry entry(const char* address, const char* mac) { return NeighborEntry{make_address(address), mac}; }

// ---------------------------------------------------------------- format_mac

TEST(NeighborsFormatMac, SixBytesBecomeLowerCaseColonText) {
    struct Row {
        Bytes bytes;
        std::optional<std::string> expected;
    };
    const std::vector<Row> rows = {
        {{0x00, 0x0c, 0x29, 0x0a, 0x0b, 0x0c}, "00:0c:29:0a:0b:0c"},  // leading zeros kept per byte
        {{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x0F}, "aa:bb:cc:dd:ee:0f"},
        {{0, 0, 0, 0, 0, 1}, "00:00:00:00:00:01"},  // only all-zero is refused
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}, "ff:ff:ff:ff:ff:fe"},
        {{0, 0, 0, 0, 0, 0}, std::nullopt},  // incomplete entry
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, std::nullopt},
        {{0x00, 0x0c, 0x29, 0x0a, 0x0b}, std::nullopt},
        {{0x00, 0x0c, 0x29, 0x0a, 0x0b, 0x0c, 0x0d}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(format_mac(row.bytes), row.expected) << ::testing::PrintToString(row.bytes);
}

// ---------------------------------------------------------------- request

TEST(NeighborsRequest, IsTheTwentyEightByteDumpOfEveryFamily) {
    if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "fixture written for little-endian hosts";
    // clang-format off
    const std::array<std::uint8_t, 28> expected = {
        28, 0, 0, 0,  // nlmsg_len
        30, 0,        // RTM_GETNEIGH
        0x01, 0x03,   // NLM_F_REQUEST | NLM_F_DUMP
        1, 0, 0, 0,   // seq
        0, 0, 0, 0,   // pid
        0, 0, 0, 0,   // family AF_UNSPEC, pads
        0, 0, 0, 0,   // ifindex: all
        0, 0, 0, 0,   // state, flags, type
    };
    // clang-format on
    EXPECT_EQ(neighbor_dump_request(), expected);
}

// ---------------------------------------------------------------- one datagram

TEST(NeighborsDump, LiteralKernelReplyOfOneIpv4Entry) {
    if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "fixture written for little-endian hosts";
    // As a kernel sends it: header, ndmsg, NDA_DST, NDA_LLADDR (padded),
    // NDA_CACHEINFO, then NLMSG_DONE.
    // clang-format off
    const Bytes reply = {
        0x4c, 0, 0, 0, 28, 0, 0x02, 0, 1, 0, 0, 0, 0x92, 0x10, 0, 0,  // header, len 76, NLM_F_MULTI
        2, 0, 0, 0, 2, 0, 0, 0, 0x02, 0, 0, 1,                        // AF_INET, eth ifindex 2, REACHABLE
        8, 0, 1, 0, 192, 168, 1, 10,                                  // NDA_DST
        10, 0, 2, 0, 0x00, 0x0c, 0x29, 0xab, 0x01, 0xff, 0, 0,        // NDA_LLADDR + 2 pad
        20, 0, 3, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0,  // NDA_CACHEINFO
        8, 0, 4, 0, 0, 0, 0, 0,                                       // NDA_PROBES
        20, 0, 0, 0, 3, 0, 0x02, 0, 1, 0, 0, 0, 0x92, 0x10, 0, 0, 0, 0, 0, 0,  // NLMSG_DONE
    };
    // clang-format on
    const auto batch = parse_neighbor_dump(reply);
    EXPECT_THAT(batch.entries, ElementsAre(entry("192.168.1.10", "00:0c:29:ab:01:ff")));
    EXPECT_EQ(batch.progress, DumpProgress::done);
}

TEST(NeighborsDump, BothFamilies) {
    const auto bytes = concat({
        ipv4_neighbor(ipv4(10, 0, 0, 1), mac_a),
        neighbor(af_inet6, nud_reachable, concat({attribute(nda_dst, fe80_1), attribute(nda_lladdr, mac_b)})),
    });
    const auto batch = parse_neighbor_dump(bytes);
    EXPECT_THAT(batch.entries,
                ElementsAre(entry("10.0.0.1", "00:0c:29:0a:0b:0c"), entry("fe80::1", "52:54:00:aa:bb:cc")));
    EXPECT_EQ(batch.progress, DumpProgress::more);
    EXPECT_TRUE(batch.entries[1].address.is_v6());
    EXPECT_EQ(batch.entries[1].address.to_v6().scope_id(), 0U);
}

TEST(NeighborsDump, StatesByTheLowByte) {
    // What each state leaves of an entry that has an address and a MAC.
    enum class Kept { no, confirmed, last_known };
    struct Row {
        std::uint16_t state;
        Kept kept;
    };
    const std::vector<Row> rows = {
        {0x00, Kept::no},            // NUD_NONE
        {0x01, Kept::no},            // INCOMPLETE
        {0x02, Kept::confirmed},     // REACHABLE
        {0x04, Kept::last_known},    // STALE: a host that talked to us a minute ago
        {0x08, Kept::last_known},    // DELAY: what a sweep makes of STALE
        {0x10, Kept::last_known},    // PROBE
        {0x20, Kept::no},            // FAILED
        {0x40, Kept::no},            // NOARP alone
        {0x80, Kept::confirmed},     // PERMANENT
        {0xC0, Kept::confirmed},     // NOARP | PERMANENT, as static entries on some links
        {0x06, Kept::confirmed},     // a confirmed bit wins over a last-known one
        {0x0200, Kept::no},          // the kept bit in the high byte does not count
        {0x8004, Kept::last_known},  // nor 0x80 up there: STALE decides
        {0x0800, Kept::no},          // nor DELAY up there
        {0xFF02, Kept::confirmed},   // high-byte noise does not hide a kept low byte
    };
    for (const auto& row : rows) {
        const auto entries = entries_of(ipv4_neighbor(ipv4(10, 0, 0, 7), mac_a, row.state));
        const auto where = ::testing::Message() << "state 0x" << std::hex << row.state;
        if (row.kept == Kept::no) {
            EXPECT_THAT(entries, IsEmpty()) << where;
            continue;
        }
        ASSERT_EQ(entries.size(), 1U) << where;
        EXPECT_EQ(entries[0].mac, "00:0c:29:0a:0b:0c") << where;
        EXPECT_EQ(entries[0].confirmed, row.kept == Kept::confirmed) << where;
    }
}

TEST(NeighborsDump, AttributesThatGiveNoEntry) {
    struct Row {
        const char* why;
        std::uint8_t family;
        Bytes attributes;
    };
    const std::vector<Row> rows = {
        {"no NDA_LLADDR", af_inet, attribute(nda_dst, ipv4(10, 0, 0, 1))},
        {"no NDA_DST", af_inet, attribute(nda_lladdr, mac_a)},
        {"all-zero MAC", af_inet, concat({attribute(nda_dst, ipv4(10, 0, 0, 1)), attribute(nda_lladdr, Bytes(6, 0))})},
        {"broadcast MAC", af_inet,
         concat({attribute(nda_dst, ipv4(10, 0, 0, 1)), attribute(nda_lladdr, Bytes(6, 0xff))})},
        {"8-byte link address", af_inet,
         concat({attribute(nda_dst, ipv4(10, 0, 0, 1)), attribute(nda_lladdr, Bytes{1, 2, 3, 4, 5, 6, 7, 8})})},
        {"empty link address", af_inet, concat({attribute(nda_dst, ipv4(10, 0, 0, 1)), attribute(nda_lladdr, {})})},
        {"IPv6 bytes under AF_INET", af_inet, concat({attribute(nda_dst, fe80_1), attribute(nda_lladdr, mac_a)})},
        {"IPv4 bytes under AF_INET6", af_inet6,
         concat({attribute(nda_dst, ipv4(10, 0, 0, 1)), attribute(nda_lladdr, mac_a)})},
        {"unknown family", 7, concat({attribute(nda_dst, ipv4(10, 0, 0, 1)), attribute(nda_lladdr, mac_a)})},
        {"a later unusable NDA_LLADDR replaces a good one", af_inet,
         concat({attribute(nda_dst, ipv4(10, 0, 0, 1)), attribute(nda_lladdr, mac_a),
                 attribute(nda_lladdr, Bytes(6, 0))})},
        {"a later unusable NDA_DST replaces a good one", af_inet,
         concat(
             {attribute(nda_dst, ipv4(10, 0, 0, 1)), attribute(nda_dst, Bytes{1, 2}), attribute(nda_lladdr, mac_a)})},
        {"length 0 ends the walk before NDA_LLADDR", af_inet,
         concat(
             {attribute(nda_dst, ipv4(10, 0, 0, 1)), attribute(nda_cacheinfo, {}, 0), attribute(nda_lladdr, mac_a)})},
        {"length 3 ends the walk", af_inet,
         concat(
             {attribute(nda_dst, ipv4(10, 0, 0, 1)), attribute(nda_cacheinfo, {}, 3), attribute(nda_lladdr, mac_a)})},
        {"NDA_LLADDR running past its message", af_inet,
         concat({attribute(nda_dst, ipv4(10, 0, 0, 1)), attribute(nda_lladdr, mac_a, 200)})},
    };
    for (const auto& row : rows) {
        EXPECT_THAT(entries_of(neighbor(row.family, nud_reachable, row.attributes)), IsEmpty()) << row.why;
    }
}

TEST(NeighborsDump, AttributeWalkFollowsPaddingAndSkipsOthers) {
    // A 6-byte NDA_LLADDR pads to 12: the next attribute starts at its
    // aligned offset. Unknown attributes in between are stepped over, and a
    // later good NDA_LLADDR replaces an unusable earlier one.
    const auto attributes = concat({
        attribute(nda_lladdr, Bytes{1, 2, 3}),
        attribute(nda_cacheinfo, Bytes(16, 0xee)),
        attribute(nda_lladdr, mac_b),
        attribute(99, Bytes{0xde, 0xad, 0xbe}),
        attribute(nda_dst, ipv4(192, 168, 7, 9)),
    });
    EXPECT_THAT(entries_of(neighbor(af_inet, nud_permanent, attributes)),
                ElementsAre(entry("192.168.7.9", "52:54:00:aa:bb:cc")));
}

TEST(NeighborsDump, AZeroLengthAttributeAfterTheUsefulOnesStillGivesTheEntry) {
    const auto attributes = concat({attribute(nda_dst, ipv4(10, 0, 0, 1)), attribute(nda_lladdr, mac_a),
                                    attribute(nda_cacheinfo, {}, 0), attribute(nda_cacheinfo, Bytes(8, 0))});
    EXPECT_THAT(entries_of(neighbor(af_inet, nud_reachable, attributes)),
                ElementsAre(entry("10.0.0.1", "00:0c:29:0a:0b:0c")));
}

TEST(NeighborsDump, AttributeIsBoundedByItsMessageNotByTheBuffer) {
    // The first message's length stops inside its NDA_LLADDR: the bytes after
    // it belong to the second message and must not complete the first.
    const auto first_attributes = concat({attribute(nda_dst, ipv4(10, 0, 0, 1)), attribute(nda_lladdr, mac_a)});
    auto first = neighbor(af_inet, nud_reachable, first_attributes);
    first = resized(first, static_cast<std::uint32_t>(first.size() - 8));  // keeps the NDA_LLADDR header only
    const auto bytes = concat({first, ipv4_neighbor(ipv4(10, 0, 0, 2), mac_b)});
    EXPECT_THAT(entries_of(bytes), ElementsAre(entry("10.0.0.2", "52:54:00:aa:bb:cc")));
}

TEST(NeighborsDump, TwoMessagesInOneBufferAndTheFirstReportOfAnAddressStays) {
    const auto bytes = concat({
        ipv4_neighbor(ipv4(10, 0, 0, 1), mac_a), ipv4_neighbor(ipv4(10, 0, 0, 2), mac_b),
        ipv4_neighbor(ipv4(10, 0, 0, 1), mac_b),  // same address, another interface
    });
    EXPECT_THAT(entries_of(bytes),
                ElementsAre(entry("10.0.0.1", "00:0c:29:0a:0b:0c"), entry("10.0.0.2", "52:54:00:aa:bb:cc")));
}

TEST(NeighborsDump, AnUnusableFirstReportDoesNotHideAGoodSecondOne) {
    const auto bytes = concat({
        ipv4_neighbor(ipv4(10, 0, 0, 1), mac_a, nud_failed),
        ipv4_neighbor(ipv4(10, 0, 0, 1), mac_b),
    });
    EXPECT_THAT(entries_of(bytes), ElementsAre(entry("10.0.0.1", "52:54:00:aa:bb:cc")));
}

TEST(NeighborsDump, OtherMessageTypesAndShortNeighbourMessagesAreSkipped) {
    const auto bytes = concat({
        message(nlmsg_noop, {}),
        message(rtm_delneigh, concat({ndmsg(af_inet, nud_reachable), attribute(nda_dst, ipv4(10, 0, 0, 9)),
                                      attribute(nda_lladdr, mac_a)})),
        message(rtm_newneigh, ndmsg(af_inet, nud_reachable)),  // 28 bytes: no room for an attribute
        message(rtm_newneigh, concat({ndmsg(af_inet, nud_reachable), Bytes{1, 0, 0}}), 31),  // padded to 32
        ipv4_neighbor(ipv4(10, 0, 0, 3), mac_a),
    });
    EXPECT_THAT(entries_of(bytes), ElementsAre(entry("10.0.0.3", "00:0c:29:0a:0b:0c")));
}

TEST(NeighborsDump, UnalignedMessageLengthSteppedToTheNextFourByteBoundary) {
    // 53 bytes of message (an odd trailing attribute), three bytes of pad.
    const auto body =
        concat({ndmsg(af_inet, nud_reachable), attribute(nda_dst, ipv4(10, 0, 0, 4)), attribute(nda_lladdr, mac_a)});
    auto first = message(rtm_newneigh, concat({body, Bytes{5, 0, 99, 0, 0xab}}), std::nullopt, false);
    ASSERT_EQ(first.size(), 53U);
    pad4(first);
    const auto bytes = concat({first, ipv4_neighbor(ipv4(10, 0, 0, 5), mac_b)});
    EXPECT_THAT(entries_of(bytes),
                ElementsAre(entry("10.0.0.4", "00:0c:29:0a:0b:0c"), entry("10.0.0.5", "52:54:00:aa:bb:cc")));
}

TEST(NeighborsDump, TruncatedInputEndsTheWalkAndKeepsWhatCameBefore) {
    const auto good = ipv4_neighbor(ipv4(10, 0, 0, 1), mac_a);
    const auto second = ipv4_neighbor(ipv4(10, 0, 0, 2), mac_b);
    struct Row {
        const char* why;
        Bytes bytes;
        std::size_t entries;
    };
    const std::vector<Row> rows = {
        {"empty", {}, 0},
        {"15 bytes of header", Bytes(good.begin(), good.begin() + 15), 0},
        {"header only", Bytes(good.begin(), good.begin() + 16), 0},
        {"message cut short", Bytes(good.begin(), good.end() - 1), 0},
        {"whole message, then 15 bytes", concat({good, Bytes(second.begin(), second.begin() + 15)}), 1},
        {"whole message, then a cut one", concat({good, Bytes(second.begin(), second.end() - 4)}), 1},
        {"length 0 stops the walk", concat({good, message(nlmsg_noop, {}, 0), second}), 1},
        {"length 15 stops the walk", concat({good, message(nlmsg_noop, {}, 15), second}), 1},
        {"length past the end", concat({good, message(rtm_newneigh, {}, 0xFFFFFFFFU)}), 1},
        // The buffer ends with the last attribute's payload, without padding.
        {"last message unpadded at the end", concat({good, resized(second, 46)}), 2},
    };
    for (const auto& row : rows) {
        const auto batch = parse_neighbor_dump(row.bytes);
        EXPECT_EQ(batch.entries.size(), row.entries) << row.why;
        EXPECT_EQ(batch.progress, DumpProgress::more) << row.why;
    }
}

TEST(NeighborsDump, AcknowledgementIsSkippedAndAnErrorVoidsTheDatagram) {
    const auto ack = parse_neighbor_dump(concat({
        ipv4_neighbor(ipv4(10, 0, 0, 1), mac_a),
        error_message(0),
        ipv4_neighbor(ipv4(10, 0, 0, 2), mac_b),
    }));
    EXPECT_EQ(ack.progress, DumpProgress::more);
    EXPECT_EQ(ack.entries.size(), 2U);

    const auto failed = parse_neighbor_dump(concat({
        ipv4_neighbor(ipv4(10, 0, 0, 1), mac_a),
        error_message(-22),  // EINVAL
        ipv4_neighbor(ipv4(10, 0, 0, 2), mac_b),
    }));
    EXPECT_EQ(failed.progress, DumpProgress::failed);
    EXPECT_THAT(failed.entries, IsEmpty());

    // An error message too short to carry its code is no acknowledgement.
    const auto cut = parse_neighbor_dump(concat({ipv4_neighbor(ipv4(10, 0, 0, 1), mac_a), message(nlmsg_error, {})}));
    EXPECT_EQ(cut.progress, DumpProgress::failed);
    EXPECT_THAT(cut.entries, IsEmpty());
}

TEST(NeighborsDump, DoneEndsTheWalkWithTheEntriesBeforeIt) {
    const auto batch = parse_neighbor_dump(concat({
        ipv4_neighbor(ipv4(10, 0, 0, 1), mac_a), done_message(), ipv4_neighbor(ipv4(10, 0, 0, 2), mac_b),
        error_message(-1),  // never reached
    }));
    EXPECT_EQ(batch.progress, DumpProgress::done);
    EXPECT_THAT(batch.entries, ElementsAre(entry("10.0.0.1", "00:0c:29:0a:0b:0c")));
}

// ---------------------------------------------------------------- the dump loop

/// Hands out scripted receives, then fails; counts the calls.
class ScriptedReceiver {
public:
    struct Step {
        bool fails = false;
        Bytes bytes;  // empty: a 0-byte receive
    };
    explicit ScriptedReceiver(std::vector<Step> steps) : m_steps(std::move(steps)) {}

    DumpReceiver receiver() {
        return [this]() -> std::optional<std::span<const std::uint8_t>> {
            if (m_calls >= m_steps.size()) {
                ++m_calls;
                ADD_FAILURE() << "received past the end of the script";
                return std::nullopt;
            }
            const auto& step = m_steps[m_calls++];
            if (step.fails) return std::nullopt;
            return std::span<const std::uint8_t>(step.bytes);
        };
    }
    [[nodiscard]] std::size_t calls() const { return m_calls; }

private:
    std::vector<Step> m_steps;
    std::size_t m_calls = 0;
};

using Step = ScriptedReceiver::Step;

TEST(NeighborsCollect, OneDumpWithAnEntryInEveryState) {
    // One datagram as a kernel could send it after a quick rescan: each state
    // once, one per address, and a STALE entry that lost its link-layer
    // address. Every usable entry reaches the map with what it says.
    const std::vector<std::pair<std::uint16_t, std::uint8_t>> states = {
        {0x01, 1}, {0x02, 2}, {0x04, 3}, {0x08, 4}, {0x10, 5}, {0x20, 6}, {0x40, 7}, {0x80, 8},
    };
    Bytes datagram;
    for (const auto& [state, host] : states) {
        append(datagram, ipv4_neighbor(ipv4(10, 0, 0, host), {0x00, 0x0c, 0x29, 0, 0, host}, state));
    }
    append(datagram, neighbor(af_inet, nud_stale, attribute(nda_dst, ipv4(10, 0, 0, 9))));
    append(datagram, done_message());
    ScriptedReceiver script({Step{false, datagram}});
    const auto map = collect_neighbor_dump(script.receiver());
    ASSERT_TRUE(map.has_value());
    EXPECT_THAT(*map, UnorderedElementsAre(Pair(make_address("10.0.0.2"), Neighbor{"00:0c:29:00:00:02", true}),
                                           Pair(make_address("10.0.0.3"), Neighbor{"00:0c:29:00:00:03", false}),
                                           Pair(make_address("10.0.0.4"), Neighbor{"00:0c:29:00:00:04", false}),
                                           Pair(make_address("10.0.0.5"), Neighbor{"00:0c:29:00:00:05", false}),
                                           Pair(make_address("10.0.0.8"), Neighbor{"00:0c:29:00:00:08", true})));
}

TEST(NeighborsCollect, MultiPartDumpJoinsDatagramsAndTheFirstReportStays) {
    ScriptedReceiver script({
        Step{false, concat({ipv4_neighbor(ipv4(10, 0, 0, 1), mac_a), ipv4_neighbor(ipv4(10, 0, 0, 2), mac_a)})},
        Step{false, Bytes{1, 2, 3}},  // shorter than a header: ignored
        Step{false, concat({ipv4_neighbor(ipv4(10, 0, 0, 1), mac_b), ipv4_neighbor(ipv4(10, 0, 0, 3), mac_b)})},
        Step{false, done_message()}, Step{false, ipv4_neighbor(ipv4(10, 0, 0, 4), mac_b)},  // must not be read
    });
    const auto map = collect_neighbor_dump(script.receiver());
    ASSERT_TRUE(map.has_value());
    EXPECT_THAT(*map, UnorderedElementsAre(Pair(make_address("10.0.0.1"), Neighbor{"00:0c:29:0a:0b:0c"}),
                                           Pair(make_address("10.0.0.2"), Neighbor{"00:0c:29:0a:0b:0c"}),
                                           Pair(make_address("10.0.0.3"), Neighbor{"52:54:00:aa:bb:cc"})));
    EXPECT_EQ(script.calls(), 4U);
}

TEST(NeighborsCollect, KernelErrorKeepsEarlierDatagramsOnly) {
    ScriptedReceiver script({
        Step{false, ipv4_neighbor(ipv4(10, 0, 0, 1), mac_a)},
        Step{false, concat({ipv4_neighbor(ipv4(10, 0, 0, 2), mac_b), error_message(-16)})},
    });
    const auto map = collect_neighbor_dump(script.receiver());
    ASSERT_TRUE(map.has_value());
    EXPECT_THAT(*map, UnorderedElementsAre(Pair(make_address("10.0.0.1"), Neighbor{"00:0c:29:0a:0b:0c"})));
}

TEST(NeighborsCollect, DoneInTheSameDatagramAsEntries) {
    ScriptedReceiver script({Step{false, concat({ipv4_neighbor(ipv4(10, 0, 0, 1), mac_a), done_message()})}});
    const auto map = collect_neighbor_dump(script.receiver());
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->size(), 1U);
    EXPECT_EQ(script.calls(), 1U);
}

TEST(NeighborsCollect, EmptyTableIsAnEmptyResultNotAFailure) {
    ScriptedReceiver script({Step{false, done_message()}});
    const auto map = collect_neighbor_dump(script.receiver());
    ASSERT_TRUE(map.has_value());
    EXPECT_THAT(*map, IsEmpty());
}

TEST(NeighborsCollect, ZeroByteReceiveEndsWithWhatWasGathered) {
    ScriptedReceiver script({Step{false, ipv4_neighbor(ipv4(10, 0, 0, 1), mac_a)}, Step{false, {}}});
    const auto map = collect_neighbor_dump(script.receiver());
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->size(), 1U);
}

TEST(NeighborsCollect, ReceiveErrorAbandonsTheWholeDump) {
    ScriptedReceiver script({Step{false, ipv4_neighbor(ipv4(10, 0, 0, 1), mac_a)}, Step{true, {}}});
    EXPECT_FALSE(collect_neighbor_dump(script.receiver()).has_value());
    EXPECT_EQ(script.calls(), 2U);
}

TEST(NeighborsCollect, ByteLimitAbandonsADumpThatNeverEnds) {
    const auto datagram = ipv4_neighbor(ipv4(10, 0, 0, 1), mac_a);
    std::size_t calls = 0;
    const DumpReceiver endless = [&]() -> std::optional<std::span<const std::uint8_t>> {
        ++calls;
        return std::span<const std::uint8_t>(datagram);
    };
    EXPECT_FALSE(collect_neighbor_dump(endless, 10 * datagram.size()).has_value());
    EXPECT_EQ(calls, 11U);

    // Tiny datagrams count as well: they cannot keep the loop going forever.
    const Bytes tiny = {1};
    calls = 0;
    const DumpReceiver trickle = [&]() -> std::optional<std::span<const std::uint8_t>> {
        ++calls;
        return std::span<const std::uint8_t>(tiny);
    };
    EXPECT_FALSE(collect_neighbor_dump(trickle, 100).has_value());
    EXPECT_EQ(calls, 101U);
}

// ---------------------------------------------------------------- /proc/net/arp

constexpr std::string_view arp_headings =
    "IP address       HW type     Flags       HW address            Mask     Device\n";

TEST(NeighborsArpFile, TypicalFileDropsIncompleteEntries) {
    const std::string text = std::string(arp_headings) +
                             "192.168.1.1      0x1         0x2         00:0c:29:ab:01:ff     *        eth0\n"
                             "192.168.1.7      0x1         0x0         00:00:00:00:00:00     *        eth0\n"
                             "192.168.1.9      0x1         0x6         52:54:00:12:34:56     *        virbr0\n";
    EXPECT_THAT(parse_proc_net_arp(text), UnorderedElementsAre(Pair(make_address("192.168.1.1"), Neighbor{"00:0c:29:ab:01:ff"}),
                                                               Pair(make_address("192.168.1.9"), Neighbor{"52:54:00:12:34:56"})));
}

TEST(NeighborsArpFile, HeadingsOnlyOrNothing) {
    EXPECT_THAT(parse_proc_net_arp(""), IsEmpty());
    EXPECT_THAT(parse_proc_net_arp(arp_headings), IsEmpty());
    EXPECT_THAT(parse_proc_net_arp(arp_headings.substr(0, arp_headings.size() - 1)), IsEmpty());
    // The first line is skipped whatever it holds.
    EXPECT_THAT(parse_proc_net_arp("10.0.0.1 0x1 0x2 00:0c:29:ab:01:ff * eth0\n"), IsEmpty());
}

TEST(NeighborsArpFile, LineRules) {
    struct Row {
        const char* why;
        std::string line;
        std::optional<std::string> mac;  // for 10.0.0.1
    };
    const std::vector<Row> rows = {
        {"tabs and runs of blanks", "10.0.0.1\t0x1 \t 0x2\t\t00:0c:29:ab:01:ff\t*\teth0", "00:0c:29:ab:01:ff"},
        {"leading and trailing blanks", "   10.0.0.1 0x1 0x2 00:0c:29:ab:01:ff * eth0   ", "00:0c:29:ab:01:ff"},
        {"CRLF line end", "10.0.0.1 0x1 0x2 00:0c:29:ab:01:ff * eth0\r", "00:0c:29:ab:01:ff"},
        {"exactly four fields", "10.0.0.1 0x1 0x2 00:0c:29:ab:01:ff", "00:0c:29:ab:01:ff"},
        {"dashes and upper case", "10.0.0.1 0x1 0x2 AA-BB-CC-DD-EE-0F * eth0", "aa:bb:cc:dd:ee:0f"},
        {"no separators", "10.0.0.1 0x1 0x2 aabbccddee0f * eth0", "aa:bb:cc:dd:ee:0f"},
        {"flags are not read", "10.0.0.1 0x1 0x0 00:0c:29:ab:01:ff * eth0", "00:0c:29:ab:01:ff"},
        {"three fields", "10.0.0.1 0x1 0x2", std::nullopt},
        {"incomplete entry", "10.0.0.1 0x1 0x0 00:00:00:00:00:00 * eth0", std::nullopt},
        {"broadcast address", "10.0.0.1 0x1 0x2 ff:ff:ff:ff:ff:ff * eth0", std::nullopt},
        {"eleven digits", "10.0.0.1 0x1 0x2 00:0c:29:ab:01:f * eth0", std::nullopt},
        {"thirteen digits", "10.0.0.1 0x1 0x2 00:0c:29:ab:01:ff:0 * eth0", std::nullopt},
        {"20-byte InfiniBand address", "10.0.0.1 0x20 0x2 80:00:00:48:fe:80:00:00:00:00:00:00:00:02:c9:03:00:0a:0b:0c",
         std::nullopt},
    };
    for (const auto& row : rows) {
        const auto map = parse_proc_net_arp(std::string(arp_headings) + row.line + "\n");
        if (row.mac) {
            EXPECT_THAT(map, UnorderedElementsAre(Pair(make_address("10.0.0.1"), Neighbor{*row.mac}))) << row.why;
        } else {
            EXPECT_THAT(map, IsEmpty()) << row.why;
        }
    }
}

TEST(NeighborsArpFile, FirstFieldMustBeDottedDecimalIpv4) {
    for (const char* first : {"fe80::1", "gateway.local", "192.168.1.300", "10.0.0", "10.0.0.1.5", "", "*"}) {
        const std::string text =
            std::string(arp_headings) + first + " 0x1 0x2 00:0c:29:ab:01:ff * eth0\n" + "10.0.0.2 0x1 0x2 00:0c";
        EXPECT_THAT(parse_proc_net_arp(text), IsEmpty()) << first;
    }
}

TEST(NeighborsArpFile, LaterLineWinsAndALastLineWithoutNewlineCounts) {
    const std::string text = std::string(arp_headings) +
                             "10.0.0.1 0x1 0x2 00:0c:29:ab:01:ff * eth0\n"
                             "\n"
                             "10.0.0.1 0x1 0x2 52:54:00:12:34:56 * eth1\n"
                             "10.0.0.1 0x1 0x0 00:00:00:00:00:00 * eth2\n"  // unusable: does not erase
                             "10.0.0.2 0x1 0x2 00:0c:29:00:00:02 * eth0";
    EXPECT_THAT(parse_proc_net_arp(text), UnorderedElementsAre(Pair(make_address("10.0.0.1"), Neighbor{"52:54:00:12:34:56"}),
                                                               Pair(make_address("10.0.0.2"), Neighbor{"00:0c:29:00:00:02"})));
}

TEST(NeighborsArpFile, ReadsAFileAndGivesNothingForAMissingOne) {
    const auto dir = std::filesystem::temp_directory_path() / ("quorvel-neighbors-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "arp";
    {
        std::ofstream out(path);
        out << arp_headings << "10.0.0.1 0x1 0x2 00:0c:29:ab:01:ff * eth0\n";
    }
    EXPECT_THAT(read_proc_net_arp(path), UnorderedElementsAre(Pair(make_address("10.0.0.1"), Neighbor{"00:0c:29:ab:01:ff"})));
    EXPECT_THAT(read_proc_net_arp(dir / "missing"), IsEmpty());
    EXPECT_THAT(read_proc_net_arp(dir), IsEmpty());  // a directory is no file
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THAT(read_proc_net_arp(fifo), IsEmpty());  // returns at once: no writer is waited for
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------- lookup_vendor

TEST(NeighborsVendor, DigitsAreFoundWhateverTheCaseAndSeparators) {
    struct Row {
        std::string_view mac;
        std::optional<std::string_view> vendor;
    };
    const std::vector<Row> rows = {
        {"00:0C:29:12:34:56", "VMware"},
        {"000c29", "VMware"},
        {"00-0c-29-12-34-56", "VMware"},
        {"00.0c.29", "VMware"},
        {"zz00zz0czz29zz", "VMware"},  // every non-digit is ignored
        {"0x000c29", std::nullopt},    // ...but the 0 of "0x" counts: 0000c2
        {"00:0c:2", std::nullopt},     // five digits
        {"", std::nullopt},
        {"52:54:00:aa:bb:cc", "QEMU"},
        {"02:00:00:00:00:01", std::nullopt},  // not in the table
        {"00:0c:29\xef\xbc\x90", "VMware"},   // non-ASCII bytes skipped
        {"08:00:27:00:00:01", "VirtualBox"},
        {"B8:27:EB:01:02:03", "Raspberry Pi"},
        {"00:15:5d:00:00:01", "Microsoft Hyper-V"},
    };
    for (const auto& row : rows) EXPECT_EQ(lookup_vendor(row.mac), row.vendor) << row.mac;
}

TEST(NeighborsVendor, CorrectedPrefixesNameTheRegisteredMaker) {
    // These sixteen once named another vendor.
    const std::vector<std::pair<std::string_view, std::string_view>> rows = {
        {"00:1e:65", "Intel"},   {"f0:db:30", "Yottabyte"}, {"00:11:22", "CIMSYS"},    {"00:17:31", "ASUSTek"},
        {"08:00:0c", "Miklyn"},  {"00:1c:c0", "Intel"},     {"00:11:24", "Apple"},     {"00:13:20", "Intel"},
        {"00:19:e0", "TP-Link"}, {"00:16:6c", "Samsung"},   {"00:1e:33", "Inventec"},  {"00:24:81", "HP"},
        {"00:16:32", "Samsung"}, {"00:1e:8a", "eCopy"},     {"00:16:3e", "Xensource"}, {"00:19:c6", "ZTE"},
    };
    for (const auto& [mac, vendor] : rows) EXPECT_EQ(lookup_vendor(mac), vendor) << mac;
}

TEST(NeighborsVendor, UncorrectedPrefixesKeepTheirVendor) {
    const std::vector<std::pair<std::string_view, std::string_view>> rows = {
        {"000c6e", "ASUSTek"},      {"001e8c", "ASUSTek"}, {"001b63", "Apple"},       {"a4b197", "Apple"},
        {"0019e7", "Cisco"},        {"001cf0", "D-Link"},  {"001aa0", "Dell"},        {"546009", "Google"},
        {"00e0fc", "Huawei"},       {"001e67", "Intel"},   {"0024b2", "Netgear"},     {"001c42", "Parallels"},
        {"e45f01", "Raspberry Pi"}, {"00e04c", "Realtek"}, {"002590", "Super Micro"}, {"001132", "Synology"},
        {"50c7bf", "TP-Link"},      {"005056", "VMware"},  {"640980", "Xiaomi"},      {"28e31f", "Xiaomi"},
    };
    for (const auto& [mac, vendor] : rows) EXPECT_EQ(lookup_vendor(mac), vendor) << mac;
}

TEST(NeighborsVendor, TableHoldsSixtyTwoDistinctWellFormedPrefixes) {
    std::set<std::string_view> prefixes;
    for (const auto& [prefix, vendor] : OUI_TABLE) {
        EXPECT_EQ(prefix.size(), 6U) << prefix;
        EXPECT_EQ(prefix.find_first_not_of("0123456789abcdef"), std::string_view::npos) << prefix;
        EXPECT_FALSE(vendor.empty()) << prefix;
        EXPECT_TRUE(prefixes.insert(prefix).second) << "duplicate " << prefix;
        EXPECT_EQ(lookup_vendor(std::string(prefix) + "000001"), vendor) << prefix;
    }
    EXPECT_EQ(prefixes.size(), 62U);
}

}  // namespace
}  // namespace quorvel
