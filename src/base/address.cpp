#include "base/address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace quorvel {

namespace {

constexpr std::size_t max_port_digits = 16;  // more digits cannot be a port, whatever their zeros

template <int Family, typename Address>
bool parses_as(std::string_view text) {
    // inet_pton needs a terminated text, and an embedded NUL must not cut it
    // short into something valid.
    if (text.find('\0') != std::string_view::npos) return false;
    const std::string terminated(text);
    Address address{};
    return ::inet_pton(Family, terminated.c_str(), &address) == 1;
}

}  // namespace

bool is_ipv4_literal(std::string_view text) { return parses_as<AF_INET, in_addr>(text); }

bool is_ipv6_literal(std::string_view text) { return parses_as<AF_INET6, in6_addr>(text); }

bool is_ip_literal(std::string_view text) { return is_ipv4_literal(text) || is_ipv6_literal(text); }

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty() || text.size() > max_port_digits) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > UINT16_MAX) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

bool is_socket_address(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || !parse_port(text.substr(colon + 1))) return false;
    const std::string_view address = text.substr(0, colon);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
        return is_ipv6_literal(address.substr(1, address.size() - 2));
    }
    return is_ipv4_literal(address);
}

}  // namespace quorvel
