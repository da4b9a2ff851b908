// The network primitives every network-facing feature shares: a target text
// turned into one address, a TCP connect with a deadline, ICMP echo through
// one shared client, and PTR lookups through one shared c-ares resolver.
//
// The ICMP client opens a datagram ICMP socket (unprivileged, allowed by
// net.ipv4.ping_group_range) and falls back to a raw socket. One receive
// loop per client reads every message and hands it to the waiter registered
// under (destination, identifier, sequence); a waiter is forgotten on its
// reply, its timeout or its cancellation. On a datagram socket the kernel
// owns the identifier (every message on the socket carries the socket's
// own), so there the key's identifier is left out; on a raw socket every ICMP
// message of the host arrives, and only a full key match counts.
// Time-exceeded and unreachable messages reach a datagram socket only on its
// error queue (IP_RECVERR), with the router as SO_EE_OFFENDER.
//
// Round trips come from the kernel's clock, not from ours after the receive
// loop has woken (which would add the wait for a worker thread, more of it
// the more echoes run): every received message carries its receive stamp
// (SO_TIMESTAMPNS), and every request sent is looped back on the error
// queue with the time the device took it (SOF_TIMESTAMPING_TX_SOFTWARE),
// matched to its waiter by the request it carries. Without a transmit stamp
// the send time is the wall clock read right before the send. The kernel
// stamps the wall clock, which can be stepped: a round trip from the stamps
// that the steady clock's span (from before the send to after the wake)
// does not bound is dropped for that span.
//
// The resolver is driven from Asio: c-ares reports which of its sockets it
// wants read or written through its socket-state callback, each such socket
// is watched by a stream descriptor that does not own it, and a timer runs
// c-ares's own timeouts. A c-ares channel is not thread-safe, so every call
// into it runs on the resolver's strand.
//
// The assumption that can fool it: that a reply's sender is who it claims.
// Anyone on the path can answer an echo or a query; the results are only
// ever shown, never trusted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "base/result.hpp"
#include "runtime/runtime.hpp"
#include "services/network/icmp.hpp"

namespace quorvel::network {

namespace asio = boost::asio;
using namespace std::chrono_literals;

/// Both the resolver's per-request timeout and the overall bound of one
/// reverse_lookup.
inline constexpr auto reverse_lookup_timeout = 800ms;
inline constexpr std::uint16_t dns_port = 53;

// ------------------------------------------------------------ name to address

/// The address of a literal (IPv4, IPv6, or bracketed IPv6), else the first
/// address of the system's host-name lookup run on `runtime`'s blocking pool
/// (the process's runtime when null). Errors: "resolve failed: {reason}",
/// "no address". The text is not trimmed; one with a NUL is no name.
asio::awaitable<Result<asio::ip::address>> resolve_target(std::string target,
                                                          runtime::Runtime* runtime = nullptr);

/// The literal forms alone (no lookup): the address, or none.
[[nodiscard]] std::optional<asio::ip::address> parse_address_literal(std::string_view target);

// ------------------------------------------------------------ TCP connect

struct ConnectOutcome {
    enum class Kind { Connected, Refused, Failed };
    Kind kind = Kind::Failed;
    double latency_ms = 0.0;  // Connected only, not rounded

    static ConnectOutcome connected(double ms) { return ConnectOutcome{Kind::Connected, ms}; }
    static ConnectOutcome refused() { return ConnectOutcome{Kind::Refused, 0.0}; }
    static ConnectOutcome failed() { return ConnectOutcome{Kind::Failed, 0.0}; }
};

/// Connects and closes at once. Refused: the peer reset the connect. Failed:
/// no address, any other error, or `timeout` passed first.
asio::awaitable<ConnectOutcome> tcp_connect(std::string target, std::uint16_t port,
                                            std::chrono::steady_clock::duration timeout);

// ------------------------------------------------------------ ICMP

enum class IcmpSocketKind { Datagram, Raw };

struct IcmpSettings {
    IcmpSocketKind kind_hint = IcmpSocketKind::Datagram;
    /// Try the other kind when the hinted one cannot be opened.
    bool allow_fallback = true;
    std::optional<asio::ip::address_v4> source;
    std::optional<std::string> interface;
    std::optional<std::uint8_t> ttl;
};

struct EchoRequest {
    asio::ip::address_v4 destination;
    std::uint16_t identifier = 0;  // applied on raw sockets only
    std::uint16_t sequence = 0;
    std::vector<std::uint8_t> payload;
    std::optional<std::uint8_t> ttl;  // this request's time-to-live
    std::chrono::steady_clock::duration timeout = 1s;
};

/// Where one end of a round trip was read: the kernel's stamp on the
/// packet, or our own clock (right before the send; after the receive loop
/// woke, which adds the wait for a worker thread).
enum class StampSource { Kernel, Clock };

struct EchoReply {
    icmp::MessageKind kind = icmp::MessageKind::EchoReply;
    std::uint8_t code = 0;
    asio::ip::address_v4 responder;  // the replier, or the router for an error
    std::chrono::steady_clock::duration round_trip{};
    StampSource sent_by = StampSource::Clock;
    StampSource received_by = StampSource::Clock;
};

/// The wall clock (CLOCK_REALTIME since the epoch), the clock of the
/// kernel's packet stamps.
using WallTime = std::chrono::nanoseconds;

/// The times noted for one echo.
struct EchoStamps {
    std::chrono::steady_clock::time_point sent_steady;  // right before the send
    WallTime sent_wall{};                               // right before the send
    std::optional<WallTime> sent_kernel;                // the transmit stamp
    std::chrono::steady_clock::time_point received_steady;
    std::optional<WallTime> received_kernel;  // the receive stamp
};

/// Kernel stamps disagreeing with the steady clock by more than this mean
/// the wall clock was stepped in between; the steady span is taken then.
inline constexpr auto stamp_tolerance = 1ms;

/// The round trip of one echo: from the transmit stamp (else the wall clock
/// read right before the send) to the receive stamp. Without a receive
/// stamp, or when the stamps disagree with the steady clock's span (which
/// bounds them from above), that span instead, both ends by the clock.
struct RoundTrip {
    std::chrono::steady_clock::duration value{};
    StampSource sent_by = StampSource::Clock;
    StampSource received_by = StampSource::Clock;
};
[[nodiscard]] RoundTrip measure_round_trip(const EchoStamps& stamps);

struct IcmpCore;

/// An IPv4 ICMP echo client: one socket and its receive loop, shared by any
/// number of concurrent echoes.
class IcmpClient {
public:
    /// Errors: "ICMP is unavailable: {reason}" when no socket kind opens, or
    /// the reason a setting could not be applied.
    static Result<std::shared_ptr<IcmpClient>> create(const asio::any_io_executor& executor,
                                                      const IcmpSettings& settings);

    explicit IcmpClient(std::shared_ptr<IcmpCore> core);
    IcmpClient(const IcmpClient&) = delete;
    IcmpClient& operator=(const IcmpClient&) = delete;
    /// Closes the socket; the receive loop ends with it.
    ~IcmpClient();

    [[nodiscard]] IcmpSocketKind kind() const;

    /// Sends one echo request and waits for its answer: an echo reply, or a
    /// time-exceeded or unreachable message quoting it. Errors: "timed out",
    /// "send failed: {reason}", "echo already outstanding".
    asio::awaitable<Result<EchoReply>> echo(EchoRequest request);

private:
    std::shared_ptr<IcmpCore> m_core;
};

/// The process's shared ICMP client (datagram first, IPv4, nothing bound),
/// kept from its first successful creation; none, and tried again at the next
/// call, while it cannot be created.
[[nodiscard]] std::shared_ptr<IcmpClient> icmp_client();

/// The next identifier of the process: 1, 2, ..., 65535, 1, ... never 0.
[[nodiscard]] std::uint16_t next_icmp_ident();

/// The rule of next_icmp_ident over any counter, for tests.
[[nodiscard]] std::uint16_t next_ident_from(std::atomic<std::uint16_t>& counter);

/// One echo with identifier and sequence from next_icmp_ident and the
/// product payload: the round trip in milliseconds, or none for any
/// failure (IPv6 targets included).
asio::awaitable<std::optional<double>> icmp_ping(std::string target, std::chrono::steady_clock::duration timeout);

/// As above through `client`, to an address.
asio::awaitable<std::optional<double>> icmp_ping(IcmpClient& client, asio::ip::address_v4 destination,
                                                 std::chrono::steady_clock::duration timeout);

// ------------------------------------------------------------ reverse DNS

struct DnsServer {
    asio::ip::address address;
    std::uint16_t port = dns_port;
};

/// The first "nameserver" of a resolv.conf text, on port 53; none if there
/// is none.
[[nodiscard]] std::optional<DnsServer> first_name_server(std::string_view resolv_conf);

struct DnsCore;

/// A c-ares channel with one name server, one attempt and `timeout` per
/// request, no search domains and no retry over TCP.
class DnsResolver {
public:
    /// Errors: "resolver failed: {reason}".
    static Result<std::shared_ptr<DnsResolver>> create(const asio::any_io_executor& executor, const DnsServer& server,
                                                       std::chrono::milliseconds timeout = reverse_lookup_timeout,
                                                       bool retry_over_tcp = false);

    /// A channel over the system configuration (/etc/resolv.conf: servers,
    /// search list, ndots), one try of `timeout` per server; its queries
    /// apply the search list. With `fail_over`, a server's answer with an
    /// error code sends the question on to the next server, and when none is
    /// left the query ends "Could not contact DNS servers"
    /// (is_dns_unreachable); without it the first answer is the answer.
    /// Errors: "resolver failed: {reason}".
    static Result<std::shared_ptr<DnsResolver>> create_from_system(const asio::any_io_executor& executor,
                                                                   std::chrono::milliseconds timeout,
                                                                   bool fail_over = false);

    explicit DnsResolver(std::shared_ptr<DnsCore> core);
    DnsResolver(const DnsResolver&) = delete;
    DnsResolver& operator=(const DnsResolver&) = delete;
    /// Ends outstanding queries (their waiters get an error) and closes the
    /// channel on its strand.
    ~DnsResolver();

    /// One query of class IN (through the search list for a channel over
    /// the system configuration): the answer message, or an error text with
    /// c-ares's reason ("no such name" and the like).
    asio::awaitable<Result<std::vector<std::uint8_t>>> query(std::string name, std::uint16_t type);

private:
    std::shared_ptr<DnsCore> m_core;
    bool m_search = false;  // queries go through the search list
};

/// The error text of a query whose tries all timed out.
[[nodiscard]] bool is_dns_timeout(std::string_view error);

/// The error text of a query that no server answered usefully: every
/// server refused the connection or, on a channel that fails over, answered
/// an error code.
[[nodiscard]] bool is_dns_unreachable(std::string_view error);

/// A name with a NUL inside cannot be asked for as it is (the resolver
/// would stop at the NUL and ask for its start); it is refused.
inline constexpr std::string_view dns_bad_name_text = "Misformatted domain name";

/// The error text of a finished query by c-ares's status: a server that
/// answered with an error code is named with the code, in words; every
/// other status keeps c-ares's own text.
[[nodiscard]] std::string dns_status_text(int status);

/// The process's reverse resolver, built once from /etc/resolv.conf's first
/// name server; absent for good when that fails.
[[nodiscard]] std::shared_ptr<DnsResolver> reverse_resolver();

/// The PTR name of an address literal within reverse_lookup_timeout, trailing
/// dots removed; none for anything else, any error or the deadline.
asio::awaitable<std::optional<std::string>> reverse_lookup(std::string address);

/// As above through `resolver` (none when it is null).
asio::awaitable<std::optional<std::string>> reverse_lookup(std::shared_ptr<DnsResolver> resolver,
                                                           std::string address);

}  // namespace quorvel::network
