// What a scan is asked to cover: the argument record of "probe_start", the
// address-range language, the private-address rule and the port list.
//
// A range is one of four forms, tried in this order: a CIDR block (the text
// holds "/"), a start-end span (it holds "-" and both sides are plain
// literals of one family), a comma list of single addresses, or one address.
// The order matters: "10.0.0.1-10.0.0.5,10.0.0.9" is no span (its right side
// is no literal), so it is read as a list and fails on its first piece. Every
// form ends as a sorted list without duplicates of at most MAX_SCAN_HOSTS
// addresses; blocks and spans are refused by their size before anything is
// built, a comma list only after it was read, since its length is its size.
//
// A port list is a comma list of ports and "first-last" ranges. Ranges are
// collected in a 65536-entry set, so even "1-65535" costs a fixed amount
// before the preset's limit refuses it.
//
// The assumption that can fool this: address arithmetic here is on numbers,
// not on the text. "10.0.0.10" sorts after "10.0.0.9", and the IPv4-mapped
// "::ffff:10.0.0.1" is an IPv6 address (after every IPv4 one, and public).
//
// Everything here is a pure function of its arguments.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.hpp"
#include "base/result.hpp"

namespace quorvel::probe {

/// The most addresses one scan accepts.
inline constexpr std::size_t MAX_SCAN_HOSTS = 1024;
/// The most ports of the "custom" preset and of the default preset with
/// extra ports; the "1-1024" preset is not limited.
inline constexpr std::size_t MAX_SCAN_PORTS = 512;

/// The default preset, in this order (ascending).
inline constexpr std::array<std::uint16_t, 25> COMMON_PORTS{21,   22,   23,   25,   53,   80,   110,  135,  139,
                                                            143,  443,  445,  993,  995,  1433, 1521, 3306, 3389,
                                                            5432, 5900, 6379, 8080, 8443, 8888, 27017};

/// The preset whose whole list is the custom text.
inline constexpr std::string_view custom_port_preset = "custom";
/// The preset of every port from 1 to 1024.
inline constexpr std::string_view well_known_port_preset = "1-1024";

inline constexpr std::uint32_t default_probe_timeout_ms = 1000;
inline constexpr std::uint32_t default_probe_concurrency = 64;
inline constexpr std::string_view default_discovery_method = "auto";

/// The arguments of "probe_start", under the key "args". The scan itself
/// interprets timeout_ms, concurrency and discovery_method (raising small
/// timeouts, capping the concurrency); this record holds them as sent.
struct ProbeStartArgs {
    std::string range;
    bool scan_ports = false;
    std::string port_preset;                  // "custom", "1-1024" or anything else for COMMON_PORTS
    std::optional<std::string> custom_ports;  // null reads as absent
    std::uint32_t timeout_ms = default_probe_timeout_ms;
    std::uint32_t concurrency = default_probe_concurrency;
    std::string discovery_method{default_discovery_method};  // "auto" (or ""), "icmp", "arp", "mdns"
    bool allow_public = false;

    friend bool operator==(const ProbeStartArgs&, const ProbeStartArgs&) = default;
};

// range, scanPorts and portPreset are required. customPorts may be missing
// from an object but, having no default, does not let an array end before
// it. Null reads as the default nowhere (customPorts: as absent).
}  // namespace quorvel::probe

namespace quorvel {

template <>
struct RecordTraits<probe::ProbeStartArgs> {
    static constexpr std::string_view name = "ProbeStartArgs";
    static constexpr auto fields = std::tuple{
        field("range", &probe::ProbeStartArgs::range),
        field("scanPorts", &probe::ProbeStartArgs::scan_ports),
        field("portPreset", &probe::ProbeStartArgs::port_preset),
        field("customPorts", &probe::ProbeStartArgs::custom_ports),
        field("timeoutMs", &probe::ProbeStartArgs::timeout_ms, defaults_to(probe::default_probe_timeout_ms)),
        field("concurrency", &probe::ProbeStartArgs::concurrency, defaults_to(probe::default_probe_concurrency)),
        field("discoveryMethod", &probe::ProbeStartArgs::discovery_method,
              defaults_to(probe::default_discovery_method)),
        field("allowPublic", &probe::ProbeStartArgs::allow_public, defaults_to(false)),
    };
};

}  // namespace quorvel

namespace quorvel::probe {

// ---------------------------------------------------------------- addresses

/// The one address type of the scan: Asio's, so the grammar, the neighbour
/// table and the sockets share it. Its order is the one scans list hosts in:
/// every IPv4 address before every IPv6 address, numerically within a
/// family (the grammar never sets an IPv6 scope).
using IpAddress = boost::asio::ip::address;

/// The IPv4 address whose big-endian value is `bits` (10.0.0.1 is 0x0a000001).
[[nodiscard]] IpAddress ipv4_from_bits(std::uint32_t bits);
[[nodiscard]] IpAddress ipv6_from_bytes(const std::array<std::uint8_t, 16>& bytes);
/// The big-endian value of an IPv4 address; 0 for IPv6.
[[nodiscard]] std::uint32_t ipv4_bits_of(const IpAddress& address);
/// The address in network order, zero-padded: 4 meaningful bytes for IPv4, 16 for IPv6.
[[nodiscard]] std::array<std::uint8_t, 16> ip_bytes(const IpAddress& address);
/// Whether both addresses are of one family.
[[nodiscard]] inline bool same_family(const IpAddress& a, const IpAddress& b) { return a.is_v4() == b.is_v4(); }

/// A plain literal exactly as given: dotted decimal (four parts of 0 to 255,
/// no leading zeros, which some readers take for octal) or an IPv6 address
/// in the standard text forms (groups of one to four hex digits, one "::",
/// a dotted IPv4 tail). No blanks, brackets, zone or port.
[[nodiscard]] std::optional<IpAddress> parse_ip_literal(std::string_view text);

/// The standard text form: dotted decimal, or IPv6 in lower case with the
/// longest run of two or more zero groups (the first of equals) written as
/// "::" and IPv4-mapped addresses as "::ffff:" and dotted decimal.
[[nodiscard]] std::string format_ip(const IpAddress& address);

/// One address as a user typed it: trimmed of white space, then of every "["
/// at its start and every "]" at its end. Fails with
/// "invalid IP '{stripped text}': invalid IP address syntax".
[[nodiscard]] Result<IpAddress> parse_ip(std::string_view text);

/// The addresses of a range text (a CIDR block, a start-end span, a comma
/// list or one address), sorted and without duplicates, at most
/// MAX_SCAN_HOSTS. IPv4 blocks /22 to /30 leave out their network and
/// broadcast addresses; /31, /32 and IPv6 blocks (/120 to /128) keep every
/// address. A text of commas and blanks gives the empty list. The error is
/// the user's text ("empty range", "range too large (max 1024 hosts)", ...).
[[nodiscard]] Result<std::vector<IpAddress>> parse_range(std::string_view text);

/// True for 10/8, 172.16/12, 192.168/16, 169.254/16, 127/8, fe80::/10, ::1
/// and fc00::/7. Everything else counts as public, among it 0.0.0.0,
/// 100.64/10, multicast, broadcast, :: and IPv4-mapped addresses.
[[nodiscard]] bool is_private_addr(const IpAddress& address);

/// A list is public when at least one of its addresses is.
[[nodiscard]] bool has_public_addr(std::span<const IpAddress> addresses);

// ---------------------------------------------------------------- ports

/// 1 to 1024 for "1-1024", COMMON_PORTS for any other preset.
[[nodiscard]] std::vector<std::uint16_t> preset_ports(std::string_view preset);

/// A comma list of ports ("+443" and "0080" included) and "first-last"
/// ranges, sorted and without duplicates; empty and blank items are skipped.
/// Not limited in size. Fails on the first bad item with
/// "invalid port: {}" or "invalid port range: {}".
[[nodiscard]] Result<std::vector<std::uint16_t>> parse_port_list(std::string_view text);

/// The ports a scan connects to. "custom": the custom text's list, which must
/// hold 1 to MAX_SCAN_PORTS ports ("custom_ports_required",
/// "too_many_ports:512"). "1-1024": 1 to 1024, the custom text unread. Any
/// other preset: COMMON_PORTS, with the custom text's ports added and the
/// whole sorted, at most MAX_SCAN_PORTS. Presets match byte for byte.
[[nodiscard]] Result<std::vector<std::uint16_t>> build_port_list(std::string_view port_preset,
                                                                 const std::optional<std::string>& custom_ports);

}  // namespace quorvel::probe
