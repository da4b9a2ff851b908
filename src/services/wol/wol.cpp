#include "services/wol/wol.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_descriptor.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"

namespace quorvel::wol {

namespace {

constexpr std::size_t sync_bytes = 6;
constexpr std::string_view bad_mac_text = "invalid MAC (need 6 octets)";

std::optional<std::uint8_t> hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

std::optional<boost::asio::ip::address_v4> parse_v4(std::string_view text) {
    const std::string copy(text);
    in_addr address{};
    if (inet_pton(AF_INET, copy.c_str(), &address) != 1) return std::nullopt;
    return boost::asio::ip::address_v4(ntohl(address.s_addr));
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// "a.b.c.d:port" or "[v6]:port".
std::optional<boost::asio::ip::udp::endpoint> parse_socket_address(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto port = parse_port(text.substr(colon + 1));
    if (!port) return std::nullopt;
    const auto host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        const std::string inner(host.substr(1, host.size() - 2));
        in6_addr address{};
        if (inet_pton(AF_INET6, inner.c_str(), &address) != 1) return std::nullopt;
        boost::asio::ip::address_v6::bytes_type bytes{};
        std::memcpy(bytes.data(), &address, bytes.size());
        return boost::asio::ip::udp::endpoint(boost::asio::ip::address_v6(bytes), *port);
    }
    const auto v4 = parse_v4(host);
    if (!v4) return std::nullopt;
    return boost::asio::ip::udp::endpoint(*v4, *port);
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
    std::fill_n(packet.begin(), sync_bytes, std::uint8_t{0xff});
    for (std::size_t copy = 0; copy < mac_repeats; ++copy) {
        std::copy(mac.begin(), mac.end(), packet.begin() + static_cast<std::ptrdiff_t>(sync_bytes + copy * mac_bytes));
    }
    return packet;
}

Result<boost::asio::ip::udp::endpoint> parse_target(const std::optional<std::string>& broadcast) {
    const auto text = broadcast ? trim_unicode_whitespace(*broadcast) : std::string_view{};
    if (text.empty()) return default_target();
    if (text.find(':') != std::string_view::npos) {
        auto endpoint = parse_socket_address(text);
        if (!endpoint) return make_error("invalid broadcast address: invalid socket address syntax");
        return *endpoint;
    }
    const auto address = parse_v4(text);
    if (!address) return make_error("invalid broadcast IP: invalid IPv4 address syntax");
    return boost::asio::ip::udp::endpoint(*address, wol_port);
}

Result<void> send_datagram(std::span<const std::uint8_t> packet, const boost::asio::ip::udp::endpoint& target) {
    const FileDescriptor socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return make_error(os_error_text(errno));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) < 0) return make_error(os_error_text(errno));
    const int on = 1;
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) return make_error(os_error_text(errno));
    // An IPv6 target goes out as given; the IPv4 socket refuses it with the
    // system's own words.
    const auto* destination = target.data();
    if (::sendto(socket.get(), packet.data(), packet.size(), 0, destination, static_cast<socklen_t>(target.size())) < 0)
        return make_error(os_error_text(errno));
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
