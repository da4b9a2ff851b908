#include "services/probe/neighbors.hpp"

#include <fcntl.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <tuple>
#include <unordered_set>
#include <utility>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/system/error_code.hpp>

#include "base/file_descriptor.hpp"

namespace quorvel::probe {
namespace {

using namespace std::chrono_literals;

// One buffer for every receive. The kernel sizes its dump datagrams by the
// reader's buffer (up to a few tens of KiB), so one datagram always fits.
constexpr std::size_t receive_buffer_bytes = 262144;  // 256 KiB
constexpr auto receive_timeout = 1s;                  // per receive
// The whole dump, so that a kernel (or a peer) trickling datagrams cannot
// hold the scan's thread indefinitely; the last receive may add one
// receive_timeout to it.
constexpr auto dump_deadline = 5s;
// Signals are rare; a caller whose every syscall is interrupted gives up.
constexpr int interrupted_call_limit = 64;
// /proc/net/arp holds about 80 bytes per entry; anything near this is not it.
constexpr std::size_t proc_net_arp_byte_limit = std::size_t{16} << 20U;  // 16 MiB
constexpr std::size_t file_read_chunk_bytes = 65536;

// Netlink layout, host byte order (the kernel ABI of <linux/netlink.h>,
// <linux/rtnetlink.h> and <linux/neighbour.h>). Fields are read by offset
// with memcpy, never by casting the buffer to a struct: the buffer carries
// no alignment promise and may be cut anywhere.
constexpr std::size_t header_bytes = 16;  // nlmsghdr
constexpr std::size_t header_length_at = 0;
constexpr std::size_t header_type_at = 4;
constexpr std::size_t header_flags_at = 6;
constexpr std::size_t header_seq_at = 8;
constexpr std::size_t header_pid_at = 12;
constexpr std::size_t error_code_at = header_bytes;  // nlmsgerr.error, a negative errno
constexpr std::size_t ndmsg_bytes = 12;
constexpr std::size_t family_at = header_bytes + 0;  // ndmsg.ndm_family
constexpr std::size_t state_at = header_bytes + 8;   // ndmsg.ndm_state
constexpr std::size_t attributes_at = header_bytes + ndmsg_bytes;
constexpr std::size_t attribute_header_bytes = 4;  // rtattr: length u16, type u16
constexpr std::size_t attribute_type_at = 2;
// Shorter RTM_NEWNEIGH messages cannot hold a single attribute.
constexpr std::size_t shortest_neighbor_message = attributes_at + attribute_header_bytes;  // 32
constexpr std::size_t alignment = 4;  // NLMSG_ALIGNTO and RTA_ALIGNTO

constexpr std::uint16_t dump_request_flags = NLM_F_REQUEST | NLM_F_DUMP;
constexpr std::uint32_t dump_request_seq = 1;
// Entries the kernel has just confirmed, or that were configured and never
// expire.
constexpr unsigned confirmed_states = NUD_REACHABLE | NUD_PERMANENT;
// Entries whose address the kernel confirmed earlier and has not yet given
// up on: the host may have gone, but if it is there this is its MAC.
// INCOMPLETE and FAILED have no usable address; NOARP alone is a multicast
// or point-to-point mapping, not a host.
constexpr unsigned last_known_states = NUD_STALE | NUD_DELAY | NUD_PROBE;
constexpr std::size_t mac_bytes = 6;
constexpr std::size_t mac_hex_digits = 2 * mac_bytes;
constexpr std::size_t arp_hardware_field = 3;  // the fourth column, counted from 0
constexpr std::size_t arp_fields_needed = 4;

static_assert(sizeof(nlmsghdr) == header_bytes);
static_assert(offsetof(nlmsghdr, nlmsg_len) == header_length_at);
static_assert(offsetof(nlmsghdr, nlmsg_type) == header_type_at);
static_assert(offsetof(nlmsghdr, nlmsg_flags) == header_flags_at);
static_assert(offsetof(nlmsghdr, nlmsg_seq) == header_seq_at);
static_assert(offsetof(nlmsghdr, nlmsg_pid) == header_pid_at);
static_assert(sizeof(ndmsg) == ndmsg_bytes);
static_assert(offsetof(ndmsg, ndm_family) + header_bytes == family_at);
static_assert(offsetof(ndmsg, ndm_state) + header_bytes == state_at);
static_assert(sizeof(rtattr) == attribute_header_bytes);
static_assert(offsetof(rtattr, rta_type) == attribute_type_at);
static_assert(offsetof(nlmsgerr, error) + header_bytes == error_code_at);
static_assert(NLMSG_ALIGNTO == alignment && RTA_ALIGNTO == alignment);
static_assert(header_bytes + ndmsg_bytes == neighbor_request_bytes);
static_assert(RTM_GETNEIGH == 30 && RTM_NEWNEIGH == 28 && NLMSG_ERROR == 2 && NLMSG_DONE == 3);
static_assert(NDA_DST == 1 && NDA_LLADDR == 2 && dump_request_flags == 0x0301);
static_assert(NUD_REACHABLE == 0x02 && NUD_PERMANENT == 0x80);
static_assert(NUD_STALE == 0x04 && NUD_DELAY == 0x08 && NUD_PROBE == 0x10);
static_assert(AF_INET == 2 && AF_INET6 == 10);

constexpr std::size_t align(std::size_t length) { return (length + alignment - 1) & ~(alignment - 1); }

/// The T at `offset`; the caller has checked that it lies inside `bytes`.
template <typename T>
T read_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes.subspan(offset, sizeof(T)).data(), sizeof(T));
    return value;
}

template <typename T>
void write_at(std::span<std::uint8_t> bytes, std::size_t offset, T value) {
    std::memcpy(bytes.subspan(offset, sizeof(T)).data(), &value, sizeof(T));
}

/// `end - at` holds at least `wanted` bytes. `at` may lie past `end` after a
/// padded step over the last element.
constexpr bool fits(std::size_t at, std::size_t end, std::size_t wanted) { return at <= end && end - at >= wanted; }

std::optional<boost::asio::ip::address> destination_address(std::uint8_t family,
                                                            std::span<const std::uint8_t> payload) {
    using boost::asio::ip::address_v4;
    using boost::asio::ip::address_v6;
    if (family == AF_INET && payload.size() == std::tuple_size_v<address_v4::bytes_type>) {
        address_v4::bytes_type raw{};
        std::copy(payload.begin(), payload.end(), raw.begin());
        return address_v4(raw);
    }
    if (family == AF_INET6 && payload.size() == std::tuple_size_v<address_v6::bytes_type>) {
        address_v6::bytes_type raw{};
        std::copy(payload.begin(), payload.end(), raw.begin());
        return address_v6(raw);  // no scope: the map is keyed by address alone
    }
    return std::nullopt;
}

/// The entry of one whole RTM_NEWNEIGH message, when it names a usable one.
std::optional<NeighborEntry> neighbor_from_message(std::span<const std::uint8_t> message) {
    if (message.size() < shortest_neighbor_message) return std::nullopt;
    const auto family = read_at<std::uint8_t>(message, family_at);
    const auto state = read_at<std::uint16_t>(message, state_at);

    std::optional<boost::asio::ip::address> address;
    std::optional<std::string> mac;
    std::size_t at = attributes_at;
    while (fits(at, message.size(), attribute_header_bytes)) {
        const std::size_t length = read_at<std::uint16_t>(message, at);
        const auto type = read_at<std::uint16_t>(message, at + attribute_type_at);
        if (length < attribute_header_bytes || length > message.size() - at) break;
        const auto payload = message.subspan(at + attribute_header_bytes, length - attribute_header_bytes);
        // A repeated attribute replaces the earlier one, an unusable one
        // included: the kernel sends each once, so a repeat is malformed.
        if (type == NDA_DST) address = destination_address(family, payload);
        if (type == NDA_LLADDR) mac = format_mac(payload);
        at += align(length);
    }
    const unsigned low_state = state & 0xFFU;
    const bool confirmed = (low_state & confirmed_states) != 0;
    if ((!confirmed && (low_state & last_known_states) == 0) || !address || !mac) return std::nullopt;
    return NeighborEntry{*address, std::move(*mac), confirmed};
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::uint8_t hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    return static_cast<std::uint8_t>(c - 'A' + 10);
}

bool is_field_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

/// Up to `wanted` white-space separated fields of `line`; fewer when the
/// line has fewer.
std::vector<std::string_view> leading_fields(std::string_view line, std::size_t wanted) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (fields.size() < wanted) {
        while (at < line.size() && is_field_space(line[at])) ++at;
        if (at == line.size()) break;
        const std::size_t start = at;
        while (at < line.size() && !is_field_space(line[at])) ++at;
        fields.push_back(line.substr(start, at - start));
    }
    return fields;
}

/// The MAC of a hardware-address field: its hexadecimal digits, whatever
/// separates them, read as six bytes.
std::optional<std::string> mac_from_hardware_field(std::string_view field) {
    std::array<char, mac_hex_digits> digits{};
    std::size_t count = 0;
    for (const char c : field) {
        if (!is_hex_digit(c)) continue;
        if (count == digits.size()) return std::nullopt;  // more than twelve
        digits.at(count++) = c;
    }
    if (count != digits.size()) return std::nullopt;
    std::array<std::uint8_t, mac_bytes> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes.at(i) = static_cast<std::uint8_t>((hex_value(digits.at(2 * i)) << 4U) | hex_value(digits.at(2 * i + 1)));
    }
    return format_mac(bytes);
}

}  // namespace

std::optional<std::string> format_mac(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != mac_bytes) return std::nullopt;
    const auto all = [&](std::uint8_t wanted) {
        return std::all_of(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b == wanted; });
    };
    if (all(0x00) || all(0xFF)) return std::nullopt;
    constexpr std::string_view hex = "0123456789abcdef";
    std::string text;
    text.reserve(3 * mac_bytes - 1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) text.push_back(':');
        text.push_back(hex[bytes[i] >> 4U]);
        text.push_back(hex[bytes[i] & 0x0FU]);
    }
    return text;
}

std::array<std::uint8_t, neighbor_request_bytes> neighbor_dump_request() {
    std::array<std::uint8_t, neighbor_request_bytes> request{};  // the ndmsg stays all zero
    write_at<std::uint32_t>(request, header_length_at, static_cast<std::uint32_t>(neighbor_request_bytes));
    write_at<std::uint16_t>(request, header_type_at, RTM_GETNEIGH);
    write_at<std::uint16_t>(request, header_flags_at, dump_request_flags);
    write_at<std::uint32_t>(request, header_seq_at, dump_request_seq);
    write_at<std::uint32_t>(request, header_pid_at, 0);  // the kernel fills in our port id
    return request;
}

NeighborBatch parse_neighbor_dump(std::span<const std::uint8_t> bytes) {
    NeighborBatch batch;
    std::unordered_set<boost::asio::ip::address> seen;
    std::size_t offset = 0;
    while (fits(offset, bytes.size(), header_bytes)) {
        const std::size_t length = read_at<std::uint32_t>(bytes, offset + header_length_at);
        if (length < header_bytes || length > bytes.size() - offset) break;
        const auto message = bytes.subspan(offset, length);
        switch (read_at<std::uint16_t>(message, header_type_at)) {
            case RTM_NEWNEIGH:
                if (auto entry = neighbor_from_message(message); entry && seen.insert(entry->address).second) {
                    batch.entries.push_back(std::move(*entry));
                }
                break;
            case NLMSG_ERROR:
                // A code of 0 acknowledges a request; anything else (or a
                // message too short to say) means the dump went wrong here.
                if (!fits(error_code_at, message.size(), sizeof(std::int32_t)) ||
                    read_at<std::int32_t>(message, error_code_at) != 0) {
                    batch.entries.clear();
                    batch.progress = DumpProgress::failed;
                    return batch;
                }
                break;
            case NLMSG_DONE:
                batch.progress = DumpProgress::done;
                return batch;
            default:
                break;
        }
        offset += align(length);
    }
    return batch;
}

std::optional<NeighborMap> collect_neighbor_dump(const DumpReceiver& receive, std::size_t byte_limit) {
    NeighborMap map;
    std::size_t received = 0;
    // Every pass either ends the dump or counts at least one byte towards
    // byte_limit, so the loop ends.
    for (;;) {
        const auto datagram = receive();
        if (!datagram) return std::nullopt;
        if (datagram->empty()) return map;
        received += datagram->size();
        if (received > byte_limit) return std::nullopt;
        if (datagram->size() < header_bytes) continue;

        auto batch = parse_neighbor_dump(*datagram);
        if (batch.progress == DumpProgress::failed) return map;
        for (auto& entry : batch.entries) {
            map.try_emplace(entry.address, Neighbor{std::move(entry.mac), entry.confirmed});
        }
        if (batch.progress == DumpProgress::done) return map;
    }
}

NeighborMap parse_proc_net_arp(std::string_view text) {
    NeighborMap map;
    const auto headings_end = text.find('\n');
    if (headings_end == std::string_view::npos) return map;
    text.remove_prefix(headings_end + 1);
    while (!text.empty()) {
        const auto line_end = text.find('\n');
        const auto line = text.substr(0, line_end);
        text.remove_prefix(line_end == std::string_view::npos ? text.size() : line_end + 1);

        const auto fields = leading_fields(line, arp_fields_needed);
        if (fields.size() < arp_fields_needed) continue;
        boost::system::error_code error;
        const auto address = boost::asio::ip::make_address_v4(fields.front(), error);
        if (error) continue;
        auto mac = mac_from_hardware_field(fields[arp_hardware_field]);
        if (!mac) continue;
        map.insert_or_assign(boost::asio::ip::address(address), Neighbor{std::move(*mac)});
    }
    return map;
}

// ------------------------------------------------------------------- I/O

std::optional<NeighborMap> dump_neighbors_netlink() {
    FileDescriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!socket.valid()) return std::nullopt;

    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;  // port id 0: the kernel assigns one; no groups
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API takes every address as sockaddr
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return std::nullopt;

    // Without the timeout a receive could block for good; the dump still
    // works, so a failure here is not one of the dump.
    timeval timeout{};
    timeout.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(receive_timeout).count();
    (void)::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    const auto request = neighbor_dump_request();
    ssize_t sent = -1;
    for (int attempt = 0; attempt < interrupted_call_limit; ++attempt) {
        sent = ::send(socket.get(), request.data(), request.size(), 0);
        if (sent >= 0 || errno != EINTR) break;
    }
    if (sent != static_cast<ssize_t>(request.size())) return std::nullopt;

    std::vector<std::uint8_t> buffer(receive_buffer_bytes);
    const auto deadline = std::chrono::steady_clock::now() + dump_deadline;
    // An interrupted receive and a datagram from another sender are retried,
    // both a bounded number of times and within the dump's deadline.
    const DumpReceiver receive = [&]() -> std::optional<std::span<const std::uint8_t>> {
        for (int attempt = 0; attempt < interrupted_call_limit; ++attempt) {
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            sockaddr_nl from{};
            socklen_t from_length = sizeof from;
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): as for bind
            const ssize_t got = ::recvfrom(socket.get(), buffer.data(), buffer.size(), 0,
                                           reinterpret_cast<sockaddr*>(&from), &from_length);
            if (got < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;  // the timeout included
            }
            // Any local process may send to our port id; only the kernel
            // (port id 0) answers a dump.
            if (from.nl_pid != 0) continue;
            return std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got));
        }
        return std::nullopt;
    };
    return collect_neighbor_dump(receive);
}

NeighborMap read_proc_net_arp(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO put in the file's place must not hang the scan.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) return {};
    // /proc files report a size of 0, so read until the end.
    std::string text;
    int interrupted = 0;
    for (;;) {
        const std::size_t before = text.size();
        text.resize(before + file_read_chunk_bytes);
        const ssize_t got = ::read(file.get(), text.data() + before, file_read_chunk_bytes);
        if (got < 0) {
            text.resize(before);
            if (errno == EINTR && ++interrupted < interrupted_call_limit) continue;
            return {};
        }
        text.resize(before + static_cast<std::size_t>(got));
        if (got == 0) break;
        if (text.size() > proc_net_arp_byte_limit) return {};
    }
    return parse_proc_net_arp(text);
}

NeighborMap read_neighbors() {
    if (auto map = dump_neighbors_netlink()) return std::move(*map);
    return read_proc_net_arp();
}

}  // namespace quorvel::probe
