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
    if (bytes[9] != protocol_icmp) return std::nullopt;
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
    packet[0] = type_echo_request;
    packet[1] = 0;
    packet[4] = static_cast<std::uint8_t>(identifier >> 8U);
    packet[5] = static_cast<std::uint8_t>(identifier & 0xffU);
    packet[6] = static_cast<std::uint8_t>(sequence >> 8U);
    packet[7] = static_cast<std::uint8_t>(sequence & 0xffU);
    for (std::size_t i = 0; i < payload.size(); ++i) packet[icmp_header_bytes + i] = payload[i];
    const auto sum = internet_checksum(packet);
    packet[2] = static_cast<std::uint8_t>(sum >> 8U);
    packet[3] = static_cast<std::uint8_t>(sum & 0xffU);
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
    if (bytes.size() < icmp_header_bytes || bytes[0] != type_echo_request) return std::nullopt;
    Message request;
    request.identifier = read16(bytes, 4);
    request.sequence = read16(bytes, 6);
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
    const std::uint8_t type = bytes[0];
    const std::uint8_t code = bytes[1];
    if (type == type_echo_reply) {
        Message reply;
        reply.kind = MessageKind::EchoReply;
        reply.code = code;
        reply.identifier = read16(bytes, 4);
        reply.sequence = read16(bytes, 6);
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
