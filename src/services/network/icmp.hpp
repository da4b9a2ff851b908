// ICMPv4 echo packets, built and read as plain bytes.
//
// An echo request is an 8-byte header (type 8, code 0, checksum, identifier,
// sequence) and a payload. What comes back depends on the socket kind: a raw
// socket hands over the whole IP datagram (header of IHL × 4 bytes first, and
// every ICMP message the host receives, our own outgoing requests on loopback
// included), a datagram ICMP socket hands over the ICMP message alone, with
// the identifier rewritten by the kernel to the socket's own. A time-exceeded
// or unreachable message quotes the IP header of the request that caused it
// and at least the first 8 bytes of that request's ICMP header, which is how
// it is tied back to one waiter: (original destination, identifier,
// sequence).
//
// The assumption that can fool it: that the quoted request is ours. Any host
// on the path can forge one; the caller only ever treats a match as the
// answer to a probe it sent, never as proof of who sent it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quorvel::icmp {

inline constexpr std::uint8_t type_echo_reply = 0;
inline constexpr std::uint8_t type_unreachable = 3;
inline constexpr std::uint8_t type_echo_request = 8;
inline constexpr std::uint8_t type_time_exceeded = 11;

inline constexpr std::size_t icmp_header_bytes = 8;
inline constexpr std::size_t ipv4_min_header_bytes = 20;

/// The payload of every echo request the program sends: the product word,
/// without terminator or padding.
inline constexpr std::string_view echo_payload = "quorvel";

/// The Internet checksum (RFC 1071) of `bytes`: the ones' complement of the
/// ones' complement sum of its 16-bit big-endian words, an odd last byte
/// padded with zero.
[[nodiscard]] std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes);

/// An echo request with a correct checksum.
[[nodiscard]] std::vector<std::uint8_t> encode_echo_request(std::uint16_t identifier, std::uint16_t sequence,
                                                            std::span<const std::uint8_t> payload);

enum class MessageKind {
    EchoReply,
    TimeExceeded,
    Unreachable,
};

/// One ICMP message that answers an echo request.
struct Message {
    MessageKind kind = MessageKind::EchoReply;
    std::uint8_t code = 0;
    /// The address the request went to (network byte order as a host-order
    /// integer, 10.0.0.1 is 0x0a000001): the replier for an echo reply, the
    /// quoted destination for an error. Zero when the socket kind does not
    /// carry it in the packet (datagram replies: the caller knows it from the
    /// sender address).
    std::uint32_t destination = 0;
    /// Who sent this message: the IP source on a raw socket, else 0.
    std::uint32_t sender = 0;
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;

    friend bool operator==(const Message&, const Message&) = default;
};

/// Reads one ICMP message without IP header (a datagram ICMP socket). Echo
/// requests, other types and short or malformed input give none. The
/// checksum is not checked: the kernel did it.
[[nodiscard]] std::optional<Message> decode_icmp(std::span<const std::uint8_t> bytes);

/// Reads one IPv4 datagram carrying ICMP (a raw socket): the header length
/// from IHL, protocol 1, then as decode_icmp. An echo reply's destination is
/// its IP source.
[[nodiscard]] std::optional<Message> decode_ipv4_packet(std::span<const std::uint8_t> bytes);

/// Reads the request quoted by an error message: an IPv4 header of IHL × 4
/// bytes and the first 8 bytes of an echo request. Gives destination,
/// identifier and sequence (kind is left EchoReply for the caller to set).
[[nodiscard]] std::optional<Message> decode_quoted_request(std::span<const std::uint8_t> bytes);

/// Reads the ICMP header that a datagram socket's error queue hands back
/// (the request as we sent it, first 8 bytes at least): identifier and
/// sequence, when it is an echo request.
[[nodiscard]] std::optional<Message> decode_own_request(std::span<const std::uint8_t> bytes);

/// Reads the request a transmit stamp came with: the packet as the device
/// sent it, an Ethernet header (EtherType IPv4, or one VLAN tag and then
/// IPv4) or none at all (a tunnel), then the IPv4 header and the echo
/// request. Gives destination, identifier and sequence; none when no such
/// request is found.
[[nodiscard]] std::optional<Message> decode_stamped_request(std::span<const std::uint8_t> bytes);

}  // namespace quorvel::icmp
