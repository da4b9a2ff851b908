#include "services/network/icmp.hpp"

namespace quorvel::icmp {

namespace {

constexpr std::uint8_t ipv4_version = 4;
constexpr std::uint8_t protocol_icmp = 1;
constexpr std::size_t ipv4_source_offset = 12;
constexpr std::size_t ipv4_destination_offset = 16;
constexpr std::size_t ethernet_header_bytes = 14;
constexpr std::size_t vlan_ethernet_header_bytes = 18;
constexpr std::size_t ethernet_type_offset = 12;
constexpr std::uint16_t ethertype_ipv4 = 0x0800;
constexpr std::uint16_t ethertype_vlan = 0x8100;
constexpr std::size_t ipv4_protocol_offset = 9;
// The ICMP header: type, code, checksum, then an echo's identifier and
// sequence number (each 16 bits, network order).
constexpr std::size_t icmp_type_offset = 0;
constexpr std::size_t icmp_code_offset = 1;
constexpr std::size_t icmp_checksum_offset = 2;
constexpr std::size_t icmp_identifier_offset = 4;
constexpr std::size_t icmp_sequence_offset = 6;

std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8U) | bytes[at + 1]);
}

std::uint32_t read32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24U) | (std::uint32_t{bytes[at + 1]} << 16U) |
           (std::uint32_t{bytes[at + 2]} << 8U) | std::uint32_t{bytes[at + 3]};
}

// The IPv4 header length, when `bytes` starts with a plausible IPv4 header
// of protocol ICMP that fits.
std::optional<std::size_t> ipv4_icmp_header_length(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < ipv4_min_header_bytes) return std::nullopt;
    if ((bytes[0] >> 4U) != ipv4_version) return std::nullopt;
    const std::size_t length = std::size_t{bytes[0] & 0x0fU} * 4;
    if (length < ipv4_min_header_bytes || length > bytes.size()) return std::nullopt;
    if (bytes[ipv4_protocol_offset] != protocol_icmp) return std::nullopt;
    return length;
}

}  // namespace

std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) sum += read16(bytes, i);
    if (i < bytes.size()) sum += std::uint32_t{bytes[i]} << 8U;
    while ((sum >> 16U) != 0) sum = (sum & 0xffffU) + (sum >> 16U);
    return static_cast<std::uint16_t>(~sum & 0xffffU);
}

std::vector<std::uint8_t> encode_echo_request(std::uint16_t identifier, std::uint16_t sequence,
                                              std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> packet(icmp_header_bytes + payload.size());
    packet[icmp_type_offset] = type_echo_request;
    packet[icmp_code_offset] = 0;
    packet[icmp_identifier_offset] = static_cast<std::uint8_t>(identifier >> 8U);
    packet[icmp_identifier_offset + 1] = static_cast<std::uint8_t>(identifier & 0xffU);
    packet[icmp_sequence_offset] = static_cast<std::uint8_t>(sequence >> 8U);
    packet[icmp_sequence_offset + 1] = static_cast<std::uint8_t>(sequence & 0xffU);
    for (std::size_t i = 0; i < payload.size(); ++i) packet[icmp_header_bytes + i] = payload[i];
    const auto sum = internet_checksum(packet);
    packet[icmp_checksum_offset] = static_cast<std::uint8_t>(sum >> 8U);
    packet[icmp_checksum_offset + 1] = static_cast<std::uint8_t>(sum & 0xffU);
    return packet;
}

std::optional<Message> decode_quoted_request(std::span<const std::uint8_t> bytes) {
    const auto header = ipv4_icmp_header_length(bytes);
    if (!header) return std::nullopt;
    auto quoted = decode_own_request(bytes.subspan(*header));
    if (!quoted) return std::nullopt;
    quoted->destination = read32(bytes, ipv4_destination_offset);
    return quoted;
}

std::optional<Message> decode_own_request(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < icmp_header_bytes || bytes[icmp_type_offset] != type_echo_request) return std::nullopt;
    Message request;
    request.identifier = read16(bytes, icmp_identifier_offset);
    request.sequence = read16(bytes, icmp_sequence_offset);
    return request;
}

std::optional<Message> decode_stamped_request(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= ethernet_header_bytes) {
        const auto type = read16(bytes, ethernet_type_offset);
        if (type == ethertype_ipv4) return decode_quoted_request(bytes.subspan(ethernet_header_bytes));
        if (type == ethertype_vlan && bytes.size() >= vlan_ethernet_header_bytes &&
            read16(bytes, vlan_ethernet_header_bytes - 2) == ethertype_ipv4) {
            return decode_quoted_request(bytes.subspan(vlan_ethernet_header_bytes));
        }
    }
    return decode_quoted_request(bytes);
}

std::optional<Message> decode_icmp(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < icmp_header_bytes) return std::nullopt;
    const std::uint8_t type = bytes[icmp_type_offset];
    const std::uint8_t code = bytes[icmp_code_offset];
    if (type == type_echo_reply) {
        Message reply;
        reply.kind = MessageKind::EchoReply;
        reply.code = code;
        reply.identifier = read16(bytes, icmp_identifier_offset);
        reply.sequence = read16(bytes, icmp_sequence_offset);
        return reply;
    }
    if (type == type_time_exceeded || type == type_unreachable) {
        // Bytes 4..7 are unused (or the next-hop MTU); the quote follows.
        auto quoted = decode_quoted_request(bytes.subspan(icmp_header_bytes));
        if (!quoted) return std::nullopt;
        quoted->kind = type == type_time_exceeded ? MessageKind::TimeExceeded : MessageKind::Unreachable;
        quoted->code = code;
        return quoted;
    }
    return std::nullopt;
}

std::optional<Message> decode_ipv4_packet(std::span<const std::uint8_t> bytes) {
    const auto header = ipv4_icmp_header_length(bytes);
    if (!header) return std::nullopt;
    auto message = decode_icmp(bytes.subspan(*header));
    if (!message) return std::nullopt;
    message->sender = read32(bytes, ipv4_source_offset);
    if (message->kind == MessageKind::EchoReply) message->destination = message->sender;
    return message;
}

}  // namespace quorvel::icmp
