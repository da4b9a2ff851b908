// The machine's default IPv4 gateway, read from the kernel's routing table
// text (/proc/net/route).
//
// The file is one header line, then one line per route of the main table,
// its columns split by white space: Iface, Destination, Gateway, Flags, ...
// The kernel prints each address as its four bytes read as one native
// integer in eight hex digits, so on a little-endian machine the first byte
// of the address comes last: "0101A8C0" is 192.168.1.1. The default route is
// the first line after the header whose Destination is exactly "00000000"
// and whose Gateway is eight hex digits (a leading "+" allowed) other than
// zero; a line that breaks any of this is not a default route and the next
// one is looked at. The Flags column is not read: the kernel marks every
// route it lists as up, and a non-zero Gateway says what the gateway flag
// would.
//
// What can fool it: the byte order is fixed to little-endian, so on a
// big-endian machine the gateway comes out reversed; "first" is the kernel's
// listing order, which puts the lowest metric first among default routes but
// knows nothing of policy routing, so a default route kept outside the main
// table (some VPN set-ups) or an IPv6-only default route reads as none.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::network {

inline constexpr std::string_view proc_net_route_path = "/proc/net/route";

struct DefaultRoute {
    std::string gateway;    // dotted decimal, "192.168.1.1"
    std::string interface;  // the Iface column as the kernel wrote it, "eth0"

    friend bool operator==(const DefaultRoute&, const DefaultRoute&) = default;
};

/// The default route of a routing table's text, or nothing when no line
/// after the first (the header) is a default route with a non-zero gateway.
[[nodiscard]] std::optional<DefaultRoute> parse_default_route(std::string_view route_table);

/// parse_default_route of the file's whole content; an unreadable file has
/// no default route.
[[nodiscard]] std::optional<DefaultRoute> read_default_route(
    const std::filesystem::path& route_table = std::filesystem::path(proc_net_route_path));

}  // namespace quorvel::network
