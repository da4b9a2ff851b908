#include "services/network/icmp.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quorvel::icmp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A 20-byte IPv4 header (or longer, with zeroed options) carrying ICMP.
Bytes ipv4_header(std::uint32_t source, std::uint32_t destination, std::size_t words = 5,
                  std::uint8_t protocol = 1) {
    Bytes header(std::max<std::size_t>(words, 5) * 4, 0);  // an IHL below 5 still gets its addresses
    header[0] = static_cast<std::uint8_t>(0x40U | words);
    header[8] = 64;
    header[9] = protocol;
    for (std::size_t i = 0; i < 4; ++i) {
        header[12 + i] = static_cast<std::uint8_t>(source >> (24 - 8 * i));
        header[16 + i] = static_cast<std::uint8_t>(destination >> (24 - 8 * i));
    }
    return header;
}

Bytes join(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

Bytes echo_reply(std::uint16_t identifier, std::uint16_t sequence) {
    auto packet = encode_echo_request(identifier, sequence, Bytes{'q', 'u', 'o'});
    packet[0] = type_echo_reply;
    return packet;
}

TEST(IcmpChecksum, MatchesKnownSums) {
    struct Case {
        Bytes input;
        std::uint16_t expected;
    };
    const std::vector<Case> cases = {
        {{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, 0x220d},  // the RFC 1071 worked example
        {{}, 0xffff},
        {{0xff}, 0x00ff},                    // odd length: the last byte is the high half of a word
        {{0xff, 0xff, 0x00, 0x01}, 0xfffe},  // the carry folds back in
    };
    for (const auto& row : cases) EXPECT_EQ(internet_checksum(row.input), row.expected);
}

TEST(IcmpEncode, EchoRequestLayoutAndChecksum) {
    const Bytes payload(echo_payload.begin(), echo_payload.end());
    const auto packet = encode_echo_request(0x1234, 0xabcd, payload);
    ASSERT_EQ(packet.size(), 8U + 7U);
    EXPECT_EQ(packet[0], type_echo_request);
    EXPECT_EQ(packet[1], 0);
    EXPECT_EQ(packet[4], 0x12);
    EXPECT_EQ(packet[5], 0x34);
    EXPECT_EQ(packet[6], 0xab);
    EXPECT_EQ(packet[7], 0xcd);
    EXPECT_EQ(Bytes(packet.begin() + 8, packet.end()), payload);
    // A correct checksum makes the whole packet sum to zero.
    EXPECT_EQ(internet_checksum(packet), 0);
    // The odd payload length must still checksum correctly.
    EXPECT_EQ(internet_checksum(encode_echo_request(1, 1, Bytes{'x'})), 0);
}

TEST(IcmpDecode, DatagramEchoReply) {
    const auto message = decode_icmp(echo_reply(7, 9));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->kind, MessageKind::EchoReply);
    EXPECT_EQ(message->identifier, 7);
    EXPECT_EQ(message->sequence, 9);
    EXPECT_EQ(message->destination, 0U);  // the socket's sender address tells it
}

TEST(IcmpDecode, RawEchoReplyWithOptionsInTheIpHeader) {
    // IHL 6: a reader that assumed 20 bytes would read the options as ICMP.
    const auto packet = join(ipv4_header(0x0a000001, 0x0a000002, 6), echo_reply(0x0102, 0x0304));
    const auto message = decode_ipv4_packet(packet);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->kind, MessageKind::EchoReply);
    EXPECT_EQ(message->identifier, 0x0102);
    EXPECT_EQ(message->sequence, 0x0304);
    EXPECT_EQ(message->sender, 0x0a000001U);
    EXPECT_EQ(message->destination, 0x0a000001U);
}

TEST(IcmpDecode, RawTimeExceededIsMatchedByTheQuotedRequest) {
    const auto quoted = join(ipv4_header(0xc0a80102, 0x08080808), encode_echo_request(0x4444, 0x0005, Bytes{}));
    Bytes icmp_error = {type_time_exceeded, 0, 0, 0, 0, 0, 0, 0};
    const auto packet = join(ipv4_header(0xc0a80101, 0xc0a80102), join(icmp_error, quoted));
    const auto message = decode_ipv4_packet(packet);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->kind, MessageKind::TimeExceeded);
    EXPECT_EQ(message->sender, 0xc0a80101U);       // the router
    EXPECT_EQ(message->destination, 0x08080808U);  // where our request was going
    EXPECT_EQ(message->identifier, 0x4444);
    EXPECT_EQ(message->sequence, 5);

    icmp_error[0] = type_unreachable;
    icmp_error[1] = 3;
    const auto unreachable = decode_icmp(join(icmp_error, quoted));
    ASSERT_TRUE(unreachable);
    EXPECT_EQ(unreachable->kind, MessageKind::Unreachable);
    EXPECT_EQ(unreachable->code, 3);
}

TEST(IcmpDecode, RejectsWhatIsNoAnswer) {
    const auto reply = echo_reply(1, 2);
    const auto quoted_udp = join(ipv4_header(1, 2, 5, 17), encode_echo_request(1, 2, Bytes{}));
    const Bytes error_head = {type_time_exceeded, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<Bytes> rejected = {
        {},
        Bytes(reply.begin(), reply.begin() + 7),                // header cut short
        encode_echo_request(1, 2, Bytes{}),                     // our own request seen on loopback
        Bytes{13, 0, 0, 0, 0, 0, 0, 0},                         // timestamp request
        join(error_head, Bytes(quoted_udp.begin(), quoted_udp.begin() + 24)),  // quote cut short
        join(error_head, quoted_udp),                           // quote of a UDP datagram
    };
    for (const auto& bytes : rejected) EXPECT_FALSE(decode_icmp(bytes)) << bytes.size();

    const std::vector<Bytes> rejected_raw = {
        Bytes(10, 0x45),                                          // shorter than an IP header
        join(ipv4_header(1, 2, 5, 6), reply),                     // TCP, not ICMP
        [&] { auto p = join(ipv4_header(1, 2), reply); p[0] = 0x4f; return p; }(),  // IHL beyond the data
        join(ipv4_header(1, 2, 4), reply),                        // IHL below the minimum
        [&] { auto v6 = join(ipv4_header(1, 2), reply); v6[0] = 0x65; return v6; }(),  // version 6
    };
    for (const auto& bytes : rejected_raw) EXPECT_FALSE(decode_ipv4_packet(bytes)) << bytes.size();
}

TEST(IcmpDecode, OwnRequestFromTheErrorQueue) {
    const auto request = decode_own_request(encode_echo_request(0x0badU, 0x0f00U, Bytes{'a'}));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->identifier, 0x0bad);
    EXPECT_EQ(request->sequence, 0x0f00);
    EXPECT_FALSE(decode_own_request(echo_reply(1, 1)));
    EXPECT_FALSE(decode_own_request(Bytes{8, 0, 0}));
}

TEST(IcmpDecode, StampedRequestBehindItsLinkHeader) {
    // The packet as the device sent it, as a transmit stamp brings it back.
    const auto datagram = join(ipv4_header(0x0a4d0002, 0x0a4d000a), encode_echo_request(0x1234, 0x0007, Bytes{'q'}));
    const Bytes ethernet = {2, 0, 0, 0, 0, 0x0a, 2, 0, 0, 0, 0, 0x02, 0x08, 0x00};
    const Bytes vlan = {2, 0, 0, 0, 0, 0x0a, 2, 0, 0, 0, 0, 0x02, 0x81, 0x00, 0x00, 0x05, 0x08, 0x00};
    for (const auto& packet : {join(ethernet, datagram), join(vlan, datagram), datagram}) {
        const auto request = decode_stamped_request(packet);
        ASSERT_TRUE(request) << packet.size();
        EXPECT_EQ(request->destination, 0x0a4d000aU);
        EXPECT_EQ(request->identifier, 0x1234);
        EXPECT_EQ(request->sequence, 7);
    }
    const std::vector<Bytes> rejected = {
        {},
        ethernet,                                                             // nothing behind the header
        join(Bytes{2, 0, 0, 0, 0, 0x0a, 2, 0, 0, 0, 0, 0x02, 0x86, 0xdd}, datagram),  // IPv6 EtherType
        join(ethernet, join(ipv4_header(1, 2), echo_reply(1, 2))),            // a reply, not our request
        join(ethernet, Bytes(datagram.begin(), datagram.begin() + 24)),       // request cut short
    };
    for (const auto& bytes : rejected) EXPECT_FALSE(decode_stamped_request(bytes)) << bytes.size();
}

}  // namespace
}  // namespace quorvel::icmp
