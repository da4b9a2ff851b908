// Wake-on-LAN: one magic packet over UDP.
//
// The packet is six 0xFF bytes and then the target's MAC sixteen times. It
// goes once, from a socket bound to any address with broadcast permission,
// to the limited broadcast address on port 9 unless the user names another
// address. Nothing is repeated and nothing is awaited: the answer only says
// that the system took the datagram.
//
// The assumption that can fool it: that a handed-over datagram arrives. UDP
// gives no word of delivery, and a sleeping machine answers nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/ip/udp.hpp>

#include "base/record.hpp"
#include "base/result.hpp"

namespace quorvel::wol {

inline constexpr std::uint16_t wol_port = 9;
inline constexpr std::size_t mac_bytes = 6;
inline constexpr std::size_t mac_repeats = 16;
inline constexpr std::size_t magic_packet_bytes = 6 + mac_bytes * mac_repeats;  // 102

struct WolArgs {
    std::string mac;
    std::optional<std::string> broadcast;
};

using Mac = std::array<std::uint8_t, mac_bytes>;
using MagicPacket = std::array<std::uint8_t, magic_packet_bytes>;

/// The 255.255.255.255:9 that a packet goes to when no address is named.
[[nodiscard]] boost::asio::ip::udp::endpoint default_target();

/// The MAC from its hexadecimal digits alone (every other character is
/// dropped, separators and stray letters alike): exactly twelve, else
/// "invalid MAC (need 6 octets)".
[[nodiscard]] Result<Mac> parse_mac(std::string_view text);

[[nodiscard]] MagicPacket magic_packet(const Mac& mac);

/// Where the packet goes: the default when `broadcast` is absent or blank;
/// a text with ":" must be a socket address ("invalid broadcast address:
/// invalid socket address syntax"), one without an IPv4 address used with
/// port 9 ("invalid broadcast IP: invalid IPv4 address syntax").
[[nodiscard]] Result<boost::asio::ip::udp::endpoint> parse_target(const std::optional<std::string>& broadcast);

/// One datagram to `target` from 0.0.0.0:0 with SO_BROADCAST on. Errors:
/// the system's text for the socket, the option or the send.
[[nodiscard]] Result<void> send_datagram(std::span<const std::uint8_t> packet,
                                         const boost::asio::ip::udp::endpoint& target);

/// The whole "wake_on_lan": the MAC first, then the target, then the send.
[[nodiscard]] Result<void> wake_on_lan(const WolArgs& args);

}  // namespace quorvel::wol

namespace quorvel {

template <>
struct RecordTraits<wol::WolArgs> {
    static constexpr std::string_view name = "WolArgs";
    static constexpr auto fields = std::tuple{
        field("mac", &wol::WolArgs::mac),
        field("broadcast", &wol::WolArgs::broadcast, defaults_to(std::nullopt)),
    };
};

}  // namespace quorvel
