#include "base/address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace quorvel {

namespace {

template <int Family, typename Bytes>
std::optional<Bytes> parse_as(std::string_view text) {
    // inet_pton needs a terminated text, and an embedded NUL must not cut it
    // short into something valid.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string terminated(text);
    Bytes bytes{};
    if (::inet_pton(Family, terminated.c_str(), bytes.data()) != 1) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<Ipv4Bytes> parse_ipv4(std::string_view text) { return parse_as<AF_INET, Ipv4Bytes>(text); }

std::optional<Ipv6Bytes> parse_ipv6(std::string_view text) { return parse_as<AF_INET6, Ipv6Bytes>(text); }

bool is_ipv4_literal(std::string_view text) { return parse_ipv4(text).has_value(); }

bool is_ipv6_literal(std::string_view text) { return parse_ipv6(text).has_value(); }

bool is_ip_literal(std::string_view text) { return is_ipv4_literal(text) || is_ipv6_literal(text); }

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > UINT16_MAX) return std::nullopt;  // before the next digit could overflow
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<SocketAddressText> parse_socket_address(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto port = parse_port(text.substr(colon + 1));
    if (!port) return std::nullopt;
    const std::string_view address = text.substr(0, colon);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
        const std::string_view inner = address.substr(1, address.size() - 2);
        if (!is_ipv6_literal(inner)) return std::nullopt;
        return SocketAddressText{inner, true, *port};
    }
    if (!is_ipv4_literal(address)) return std::nullopt;
    return SocketAddressText{address, false, *port};
}

bool is_socket_address(std::string_view text) { return parse_socket_address(text).has_value(); }

}  // namespace quorvel
