#include "services/wol/wol.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/address.hpp"
#include "base/file_descriptor.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"

namespace quorvel::wol {

namespace {

constexpr std::size_t sync_bytes = 6;
constexpr std::uint8_t sync_byte = 0xff;
constexpr std::string_view bad_mac_text = "invalid MAC (need 6 octets)";

std::optional<std::uint8_t> hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// "a.b.c.d:port" or "[v6]:port".
std::optional<boost::asio::ip::udp::endpoint> socket_address_endpoint(std::string_view text) {
    const auto socket = parse_socket_address(text);
    if (!socket) return std::nullopt;
    using boost::asio::ip::udp;
    if (socket->ipv6) return udp::endpoint(boost::asio::ip::address_v6(*parse_ipv6(socket->address)), socket->port);
    return udp::endpoint(boost::asio::ip::address_v4(*parse_ipv4(socket->address)), socket->port);
}

}  // namespace

boost::asio::ip::udp::endpoint default_target() { return {boost::asio::ip::address_v4::broadcast(), wol_port}; }

Result<Mac> parse_mac(std::string_view text) {
    Mac mac{};
    std::size_t digits = 0;
    for (const char c : text) {
        const auto value = hex_value(c);
        if (!value) continue;
        if (digits == mac_bytes * 2) return make_error(std::string(bad_mac_text));
        auto& octet = mac[digits / 2];
        octet = static_cast<std::uint8_t>(digits % 2 == 0 ? *value << 4U : octet | *value);
        ++digits;
    }
    if (digits != mac_bytes * 2) return make_error(std::string(bad_mac_text));
    return mac;
}

MagicPacket magic_packet(const Mac& mac) {
    MagicPacket packet{};
    std::fill_n(packet.begin(), sync_bytes, sync_byte);
    for (std::size_t copy = 0; copy < mac_repeats; ++copy) {
        std::copy(mac.begin(), mac.end(), packet.begin() + static_cast<std::ptrdiff_t>(sync_bytes + copy * mac_bytes));
    }
    return packet;
}

Result<boost::asio::ip::udp::endpoint> parse_target(const std::optional<std::string>& broadcast) {
    const auto text = broadcast ? trim_unicode_whitespace(*broadcast) : std::string_view{};
    if (text.empty()) return default_target();
    if (text.find(':') != std::string_view::npos) {
        auto endpoint = socket_address_endpoint(text);
        if (!endpoint) return make_error("invalid broadcast address: invalid socket address syntax");
        return *endpoint;
    }
    const auto address = parse_ipv4(text);
    if (!address) return make_error("invalid broadcast IP: invalid IPv4 address syntax");
    return boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4(*address), wol_port);
}

Result<void> send_datagram(std::span<const std::uint8_t> packet, const boost::asio::ip::udp::endpoint& target) {
    const FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return os_error(errno);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) < 0)
        return os_error(errno);
    const int on = 1;
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0)
        return os_error(errno);
    // An IPv6 target goes out as given; the IPv4 socket refuses it with the
    // system's own words.
    const auto* destination = target.data();
    if (::sendto(socket.get(), packet.data(), packet.size(), 0, destination, static_cast<socklen_t>(target.size())) < 0)
        return os_error(errno);
    return {};
}

Result<void> wake_on_lan(const WolArgs& args) {
    auto mac = parse_mac(args.mac);
    if (!mac) return std::move(mac).take_error();
    const auto packet = magic_packet(*mac);
    auto target = parse_target(args.broadcast);
    if (!target) return std::move(target).take_error();
    return send_datagram(packet, *target);
}

}  // namespace quorvel::wol
