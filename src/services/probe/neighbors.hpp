// The kernel's neighbour table: which MAC address answers for which IP
// address on the local links.
//
// One RTM_GETNEIGH dump over a NETLINK_ROUTE socket asks for every family
// and every interface; the kernel answers with RTM_NEWNEIGH messages spread
// over one or more datagrams and ends with NLMSG_DONE. Entries the kernel
// currently believes (REACHABLE) or was told to keep (PERMANENT) are taken as
// confirmed. STALE, DELAY and PROBE entries still carry the link-layer address
// the kernel last confirmed; they are taken too, marked unconfirmed, because
// a host that talked to us a minute ago sits in exactly these states when a
// scan reaches it again (the sweep turns STALE into DELAY, never at once into
// REACHABLE). INCOMPLETE, FAILED and NOARP entries carry no address worth
// having. When no netlink socket can be used, /proc/net/arp (IPv4 only)
// stands in; it cannot tell the states apart, so its entries count as
// confirmed.
//
// What can fool it: the table is a cache. A host that has not talked to this
// machine recently has no entry, a host that just left keeps a REACHABLE
// entry for up to half a minute, and an unconfirmed entry may name a host
// that has left: use it for the MAC of a host known to be there, not as proof
// that one is. The same address on two interfaces yields whichever usable
// entry the kernel lists first.
//
// The parsers are pure functions over the reply bytes and the file text, so
// tests and the fuzzer feed them crafted input; the socket and file
// wrappers come last.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace quorvel::probe {

/// What the table says about one address.
struct Neighbor {
    std::string mac;
    /// REACHABLE or PERMANENT: the address is there now. False for STALE,
    /// DELAY and PROBE, whose MAC is the last one the kernel confirmed.
    bool confirmed = true;

    friend bool operator==(const Neighbor&, const Neighbor&) = default;
};

/// Address (IPv4 or IPv6, without scope) to its neighbour. At most one entry
/// per address; no order.
using NeighborMap = std::unordered_map<boost::asio::ip::address, Neighbor>;

inline constexpr std::size_t neighbor_request_bytes = 28;

/// `bytes` as six two-digit lower-case hexadecimal groups joined by ":"
/// ("00:0c:29:0a:0b:0c"). Absent unless there are exactly six bytes, and
/// for the all-zero and all-0xff addresses (an incomplete entry, broadcast).
[[nodiscard]] std::optional<std::string> format_mac(std::span<const std::uint8_t> bytes);

/// The dump request: a netlink header (RTM_GETNEIGH, NLM_F_REQUEST |
/// NLM_F_DUMP, sequence 1, port id 0) and an all-zero ndmsg (every family,
/// every interface), in host byte order.
[[nodiscard]] std::array<std::uint8_t, neighbor_request_bytes> neighbor_dump_request();

struct NeighborEntry {
    boost::asio::ip::address address;
    std::string mac;
    bool confirmed = true;  // as in `Neighbor`

    friend bool operator==(const NeighborEntry&, const NeighborEntry&) = default;
};

/// How a received datagram leaves the dump.
enum class DumpProgress {
    more,    // no end seen: receive the next datagram
    done,    // NLMSG_DONE: the dump is complete, this datagram's entries included
    failed,  // NLMSG_ERROR with a non-zero code: this datagram's entries are void
};

struct NeighborBatch {
    std::vector<NeighborEntry> entries;  // in message order, first report of an address only
    DumpProgress progress = DumpProgress::more;
};

/// The neighbour entries of one received datagram. Messages are walked at
/// 4-byte-aligned offsets while a 16-byte header fits; a length below 16 or
/// past the end stops the walk (what came before stays). An RTM_NEWNEIGH of
/// at least 32 bytes gives an entry when the low byte of its state has
/// REACHABLE (0x02) or PERMANENT (0x80) set (confirmed), or else STALE
/// (0x04), DELAY (0x08) or PROBE (0x10) (unconfirmed), its NDA_DST is 4 bytes for
/// AF_INET or 16 for AF_INET6, and its last NDA_LLADDR is a usable MAC
/// (`format_mac`). An attribute shorter than its own header or running past
/// its message ends that message's attributes. NLMSG_ERROR with code 0 (an
/// acknowledgement) is skipped; any other code, or one cut off, fails the
/// datagram and clears its entries. NLMSG_DONE ends the walk. Nothing
/// outside `bytes` is ever read.
[[nodiscard]] NeighborBatch parse_neighbor_dump(std::span<const std::uint8_t> bytes);

/// One receive from the dump socket: the datagram's bytes, an empty span
/// when the peer ended the stream (a 0-byte receive), or absent on a receive
/// error or timeout. The bytes stay valid until the next call.
using DumpReceiver = std::function<std::optional<std::span<const std::uint8_t>>()>;

/// Upper bound on the bytes one dump may deliver; a dump beyond it is
/// abandoned like a timed-out one. Far above any real table (a kernel keeps
/// about a thousand entries per family by default, ~100 bytes each).
inline constexpr std::size_t neighbor_dump_byte_limit = std::size_t{32} << 20U;  // 32 MiB

/// Drives a dump from its datagrams: each datagram's entries join the map
/// unless the map already holds their address (the first report stays).
/// Ends with the map on NLMSG_DONE or a 0-byte receive, and with the map of
/// the datagrams before it on a kernel error. Absent (the dump is abandoned
/// and its entries are dropped) on a receive error or timeout, or when more
/// than `byte_limit` bytes arrive. A datagram of fewer than 16 bytes is
/// ignored.
[[nodiscard]] std::optional<NeighborMap> collect_neighbor_dump(const DumpReceiver& receive,
                                                               std::size_t byte_limit = neighbor_dump_byte_limit);

/// The entries of /proc/net/arp's text. The first line (the headings) is
/// skipped; a line needs at least four white-space separated fields, the
/// first an IPv4 address in dotted decimal; the hexadecimal digits of the
/// fourth (any case, any separators) must be exactly twelve and form a usable
/// MAC (`format_mac`), so incomplete entries (all zero) drop out. A later
/// line replaces an earlier one of the same address. The flags column is not
/// read, so every entry counts as confirmed.
[[nodiscard]] NeighborMap parse_proc_net_arp(std::string_view text);

// ------------------------------------------------------------------- I/O

inline constexpr std::string_view proc_net_arp_path = "/proc/net/arp";

/// The neighbour table from one netlink dump. Absent when the socket cannot
/// be opened, bound or sent on, or when a receive fails or times out (each
/// receive waits at most 1 s; the whole dump at most a few seconds). A dump
/// that the kernel refuses with an error gives the entries received before
/// the error. Blocking.
[[nodiscard]] std::optional<NeighborMap> dump_neighbors_netlink();

/// `parse_proc_net_arp` of the file at `path`; the empty map when the file
/// cannot be read (or is implausibly large). Blocking.
[[nodiscard]] NeighborMap read_proc_net_arp(
    const std::filesystem::path& path = std::filesystem::path(proc_net_arp_path));

/// The netlink dump, or /proc/net/arp when the netlink path fails; the empty
/// map when neither can be read. Never fails. Blocking: call it from a task
/// that may occupy its thread for up to a few seconds.
[[nodiscard]] NeighborMap read_neighbors();

}  // namespace quorvel::probe
