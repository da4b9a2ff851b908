// What the hosts on the link call themselves.
//
// Names come from multicast DNS: a DNS-SD browse of a few service types on
// 224.0.0.251:5353 for a fixed window. A service counts once it is resolved:
// its instance is known from a PTR of a browsed type, its SRV names a target
// host and that host has at least one address; every address of the target is
// then named by it, the first name seen for an address winning. Answers are
// taken only from on-link senders and only from responses.
//
// The assumption that can fool it: that silence means absence. A host with no
// mDNS responder (or one that answers slower than the window) stays unnamed.
// Names are whatever bytes the responders sent, made valid UTF-8 here and
// only ever shown.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "base/result.hpp"

namespace quorvel::probe {

namespace asio = boost::asio;
using namespace std::chrono_literals;

/// The DNS-SD service types browsed, in this order.
inline constexpr std::array<std::string_view, 5> mdns_service_types{
    "_workstation._tcp.local.", "_http._tcp.local.", "_airplay._tcp.local.",
    "_googlecast._tcp.local.",  "_smb._tcp.local.",
};
/// The browse window the scan gives browse_mdns.
inline constexpr auto mdns_scan_window = 2s;
/// A querier repeats its questions after this, then after twice as long
/// each time, so that a responder that missed the first query still answers.
inline constexpr auto mdns_first_repeat = 1s;
inline constexpr std::uint16_t mdns_port = 5353;
inline constexpr std::string_view mdns_group_v4 = "224.0.0.251";

// ================================================================ mDNS, pure

/// One browse question: id 0, no flags, one PTR question of class IN for
/// `service_type` (a trailing "." is optional). Empty for a type that is not
/// a valid name (an empty label or one longer than 63 bytes).
[[nodiscard]] std::vector<std::uint8_t> mdns_query(std::string_view service_type);

struct MdnsPtr {
    std::string service_type;  // "_http._tcp.local"
    std::string instance;      // "Printer._http._tcp.local"
};
struct MdnsSrv {
    std::string instance;
    std::string target;  // "printer.local"
    std::uint16_t port = 0;
};
struct MdnsAddress {
    std::string host;     // "printer.local"
    std::string address;  // dotted decimal, or the compressed IPv6 text
};
struct MdnsTxt {
    std::string instance;
    std::vector<std::string> strings;
};

/// The records of one response that the browse keeps, in message order, every
/// name without its final "." and made valid UTF-8. Records of class other
/// than IN and goodbyes (TTL 0) are left out, as are records whose data does
/// not decode.
struct MdnsRecords {
    std::vector<MdnsPtr> pointers;
    std::vector<MdnsSrv> services;
    std::vector<MdnsAddress> addresses;
    std::vector<MdnsTxt> texts;
};

/// Errors: the walker's text for a message that does not parse, "not a
/// response" for a query, "response code {n}" for a non-zero response code
/// (such messages are to be ignored whole).
[[nodiscard]] Result<MdnsRecords> parse_mdns_response(std::span<const std::uint8_t> message);

struct MdnsService {
    std::string service_type;
    std::string instance;
    std::string host_name;  // the SRV target, trailing dots removed
    std::uint16_t port = 0;
    std::vector<std::string> addresses;  // in arrival order
    std::vector<std::string> txt;

    friend bool operator==(const MdnsService&, const MdnsService&) = default;
};

/// The browse's bookkeeping over any number of responses, in any order:
/// instances from PTRs of the browsed types, SRVs, addresses and TXTs per
/// name (names compare without regard to ASCII case), and the address-to-name
/// map. Sizes are bounded so a flood cannot grow it without end.
class MdnsBrowser {
public:
    static constexpr std::size_t max_entries = 1024;  // per kind of record
    static constexpr std::size_t max_addresses_per_host = 16;

    explicit MdnsBrowser(std::span<const std::string_view> service_types = mdns_service_types);

    /// Takes in one response; answers the services it newly resolved (each
    /// instance is reported once). Every address of a resolved service that
    /// has no name yet is named by the service's host name.
    std::vector<MdnsService> absorb(const MdnsRecords& records);

    /// Address text to host name; the first name seen for an address wins.
    [[nodiscard]] const std::unordered_map<std::string, std::string>& names() const { return m_names; }

private:
    std::set<std::string> m_types;  // lower case, no final "."
    struct Instance {
        std::string service_type;
        std::string name;
    };
    std::vector<std::string> m_instance_order;                         // keys, first seen first
    std::map<std::string, Instance> m_instances;                       // by key
    std::map<std::string, MdnsSrv> m_services;                         // by instance key
    std::map<std::string, std::vector<std::string>> m_host_addresses;  // by host key
    std::map<std::string, std::vector<std::string>> m_texts;           // by instance key
    std::set<std::string> m_reported;
    std::unordered_map<std::string, std::string> m_names;
};

/// A network of one local interface: its address and prefix length.
struct InterfaceNetwork {
    asio::ip::address address;
    unsigned prefix_length = 0;
};

/// Whether a packet from `sender` came from this link: the sender lies in one
/// of `networks`, or has a link-local address (169.254.0.0/16, fe80::/10),
/// which no router forwards. An IPv4-mapped IPv6 sender counts as its IPv4
/// address. Unspecified and multicast senders never count, nor does a
/// network whose prefix is longer than its family allows.
[[nodiscard]] bool is_on_link(const asio::ip::address& sender, std::span<const InterfaceNetwork> networks);

/// The timing of one browse: it ends at `deadline`, and query round n (from
/// 0) is due at start + (2^n - 1) × mdns_first_repeat.
struct MdnsSchedule {
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point deadline;
    unsigned rounds_sent = 0;
};

[[nodiscard]] MdnsSchedule mdns_schedule(std::chrono::steady_clock::time_point start,
                                         std::chrono::steady_clock::duration window);
/// The browse still listens at `now`.
[[nodiscard]] bool mdns_window_open(const MdnsSchedule& schedule, std::chrono::steady_clock::time_point now);
/// The next query round is due at `now` (and the window is open).
[[nodiscard]] bool mdns_query_due(const MdnsSchedule& schedule, std::chrono::steady_clock::time_point now);
/// When to wake next: the next round or the deadline, whichever is first.
[[nodiscard]] std::chrono::steady_clock::time_point mdns_next_wake(const MdnsSchedule& schedule);

// ================================================================ mDNS, I/O

/// The IPv4 and IPv6 networks of the machine's interfaces that are up.
[[nodiscard]] std::vector<InterfaceNetwork> local_interface_networks();

/// Browses mdns_service_types for `window` on `interface` (the first IPv4
/// interface that is up, multicast-capable and not loopback when absent) and
/// answers address text → host name. The socket shares 5353 with a local
/// responder (address and port reuse); when 5353 cannot be bound it asks from
/// an ephemeral port, to which responders answer by unicast. Any failure to
/// set up gives the map found so far (empty at first); it never fails.
asio::awaitable<std::unordered_map<std::string, std::string>> browse_mdns(
    std::chrono::steady_clock::duration window, std::optional<asio::ip::address_v4> interface = std::nullopt);

}  // namespace quorvel::probe
