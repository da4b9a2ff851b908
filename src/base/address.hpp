// Strict readers of address texts typed by the user: IP literals, socket
// addresses ("10.0.0.5:161", "[::1]:161") and decimal ports.
//
// Strict means what the system's own numeric parser takes and nothing more:
// four dotted decimal octets without leading zeros (no "010.1", no
// "0x0a.1", no "10.1"), the standard IPv6 text forms without a zone, and a
// port of decimal digits only (no sign, no spaces). Nothing is trimmed, and a
// text with a NUL inside is never an address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel {

/// An address's bytes in network order.
using Ipv4Bytes = std::array<std::uint8_t, 4>;
using Ipv6Bytes = std::array<std::uint8_t, 16>;

[[nodiscard]] std::optional<Ipv4Bytes> parse_ipv4(std::string_view text);
[[nodiscard]] std::optional<Ipv6Bytes> parse_ipv6(std::string_view text);

[[nodiscard]] bool is_ipv4_literal(std::string_view text);
[[nodiscard]] bool is_ipv6_literal(std::string_view text);
[[nodiscard]] bool is_ip_literal(std::string_view text);

/// A port of decimal digits whose value fits 16 bits (0 included; leading
/// zeros allowed, as many as there are); none for anything else.
[[nodiscard]] std::optional<std::uint16_t> parse_port(std::string_view text);

/// A socket-address text taken apart: the address without its brackets (an
/// IPv4 literal, or the IPv6 literal that stood in brackets) and the port.
struct SocketAddressText {
    std::string_view address;
    bool ipv6 = false;
    std::uint16_t port = 0;
};

/// An IPv4 literal followed by ":" and a port, or a bracketed IPv6 literal
/// followed by ":" and a port; none for anything else.
[[nodiscard]] std::optional<SocketAddressText> parse_socket_address(std::string_view text);

[[nodiscard]] bool is_socket_address(std::string_view text);

}  // namespace quorvel
