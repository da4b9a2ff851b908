// Strict readers of address texts typed by the user: IP literals, socket
// addresses ("10.0.0.5:161", "[::1]:161") and decimal ports.
//
// Strict means what the system's own numeric parser takes and nothing more:
// four dotted decimal octets without leading zeros (no "010.1", no
// "0x0a.1", no "10.1"), the standard IPv6 text forms without a zone, and a
// port of decimal digits only (no sign, no spaces). Nothing is trimmed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel {

[[nodiscard]] bool is_ipv4_literal(std::string_view text);
[[nodiscard]] bool is_ipv6_literal(std::string_view text);
[[nodiscard]] bool is_ip_literal(std::string_view text);

/// A port of decimal digits whose value fits 16 bits (0 included; leading
/// zeros allowed); none for anything else.
[[nodiscard]] std::optional<std::uint16_t> parse_port(std::string_view text);

/// An IPv4 literal followed by ":" and a port, or a bracketed IPv6 literal
/// followed by ":" and a port.
[[nodiscard]] bool is_socket_address(std::string_view text);

}  // namespace quorvel
