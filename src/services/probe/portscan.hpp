// The TCP connect scan of one host: which ports of the scan's list accept a
// full connection within the attempt timeout. Nothing is sent over a
// connection; it is closed as soon as it stands.
//
// One host's scan walks its port list in order and, for each port, first
// takes a permit of the scan's connection semaphore and only then starts the
// attempt. The semaphore is shared with the liveness sweep and with every
// other host's scan, so the permits bound the connections of the whole scan;
// taking the permit before the attempt exists bounds the memory too: a
// "1-1024" scan over a thousand live hosts holds at most one waiting loop per
// host and one attempt per permit, never a million parked attempts. Over the
// real network an attempt is an entry of the host's network::ConnectBatch
// (no task, no coroutine of its own); with a connector of one's own it is a
// task that runs the connector. The open ports are gathered as the attempts
// finish, sorted by port, written into the host's live record and reported
// once as "probe:ports".
//
// A stop moves the probe slot's generation on and wakes the task notifier.
// The scan task waits for that once for all its hosts and aborts each host's
// scan, which aborts every outstanding attempt at once; the attempts have
// ended before the host's scan does. The host's scan itself only tests the
// slot: after a stop it starts no attempt that would connect, and it reports
// nothing and changes nothing once the slot is no longer its own.
//
// The assumption that can fool it: that a connect which completes means a
// service listens there. A middle box may complete handshakes for ports
// nobody serves; "open" here means only that the handshake finished.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "runtime/semaphore.hpp"
#include "services/network/network.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"
#include "state/records.hpp"

namespace quorvel::probe {

/// The event of one host's finished port scan.
inline constexpr std::string_view probe_ports_event = "probe:ports";
/// The state text of every port the scan reports.
inline constexpr std::string_view open_port_state = "open";

struct ServiceName {
    std::uint16_t port;
    std::string_view name;
};

/// The names of well-known services, in ascending port order, each port once.
inline constexpr std::array<ServiceName, 17> SERVICE_NAMES{{
    {21, "FTP"},       {22, "SSH"},    {23, "Telnet"},      {25, "SMTP"},     {53, "DNS"},
    {80, "HTTP"},      {110, "POP3"},  {143, "IMAP"},       {443, "HTTPS"},   {445, "SMB"},
    {3306, "MySQL"},   {3389, "RDP"},  {5432, "PostgreSQL"}, {6379, "Redis"}, {8080, "HTTP-Alt"},
    {8443, "HTTPS-Alt"}, {27017, "MongoDB"},
}};

/// The SERVICE_NAMES entry of `port`, or none.
[[nodiscard]] std::optional<std::string_view> service_name(std::uint16_t port);

/// Whole milliseconds of `elapsed`, truncated (0.7 ms is 0, 12.9 ms is 12);
/// negative durations give 0, durations past the 32-bit range its maximum.
[[nodiscard]] std::uint32_t whole_milliseconds(std::chrono::steady_clock::duration elapsed);

/// The record of a port whose connect completed after `latency`: state
/// "open", the port's service name or none, the latency in whole
/// milliseconds.
[[nodiscard]] OpenPort make_open_port(std::uint16_t port, std::chrono::steady_clock::duration latency);

/// Sorts by port, ascending (a stable sort).
void sort_open_ports(std::vector<OpenPort>& ports);

/// The "probe:ports" payload {taskId, ip, openPorts}; each open port in its
/// record form (an absent protocol or latency as null).
[[nodiscard]] Json probe_ports_payload(std::string_view task_id, std::string_view ip,
                                       const std::vector<OpenPort>& open_ports);

/// Replaces the openPorts of the record whose ip text is `ip` by a copy of
/// `open_ports`; false (nothing changed) when the list holds no such record.
bool store_open_ports(std::vector<HostRecord>& hosts, std::string_view ip, const std::vector<OpenPort>& open_ports);

/// The scan's list of live hosts, shared by the scan task and its sub-tasks.
using LiveHosts = Guarded<std::vector<HostRecord>>;

/// How a scan connects: the real network (PortConnector::real_network()), a function
/// of one's own (each attempt a task that runs it), or, default-made, no
/// network at all (every attempt fails at once, nothing is sent).
class PortConnector {
public:
    /// One connect attempt: (address text, port, timeout) to its outcome.
    /// The returned task must end within the timeout and at its next co_await
    /// once cancelled.
    using Attempt = std::function<boost::asio::awaitable<network::ConnectOutcome>(
        std::string address, std::uint16_t port, std::chrono::steady_clock::duration timeout)>;

    PortConnector() = default;
    template <typename F>
        requires(std::is_constructible_v<Attempt, F> && !std::is_same_v<std::decay_t<F>, PortConnector>)
    PortConnector(F attempt) : m_attempt(std::move(attempt)) {}  // NOLINT(google-explicit-constructor)

    /// The real network: network::tcp_connect for one attempt, and for a
    /// host's scan network::ConnectBatch, with no task per attempt.
    [[nodiscard]] static PortConnector real_network();
    [[nodiscard]] bool is_real_network() const { return m_real; }

    /// One attempt through this connector.
    boost::asio::awaitable<network::ConnectOutcome> operator()(std::string address, std::uint16_t port,
                                                               std::chrono::steady_clock::duration timeout) const;

private:
    Attempt m_attempt;
    bool m_real = false;
};

/// One attempt, holding `permit` (taken by the caller before it created this
/// task) until it ends: nothing at once when the probe slot is no longer at
/// `generation`; otherwise connects and gives the port's record when the
/// connect completed, with the latency measured here from just before the
/// connect. Refused and failed connects give nothing.
boost::asio::awaitable<std::optional<OpenPort>> probe_port(std::string address, std::uint16_t port,
                                                           std::chrono::steady_clock::duration attempt_timeout,
                                                           runtime::Semaphore::Permit permit,
                                                           std::shared_ptr<AppState> state, std::uint64_t generation,
                                                           PortConnector connect);

/// The port scan of one host (see the top of this file). Must run on a
/// strand (any task of the runtime does). Ends at once, with no attempt, no
/// record change and no event, when the probe slot is no longer at
/// `generation`. Otherwise, once every attempt has ended and the slot is
/// still the scan's: replaces the openPorts of `address`'s record in
/// `live_hosts` (when there is one) and emits "probe:ports" with the open
/// ports sorted by port, an empty list included. An emission failure is
/// ignored. `app` must outlive the task.
boost::asio::awaitable<void> scan_host_ports(shell::AppHandle& app, std::string address,
                                             std::vector<std::uint16_t> ports, std::string task_id,
                                             std::chrono::steady_clock::duration attempt_timeout,
                                             std::shared_ptr<AppState> state,
                                             std::shared_ptr<runtime::Semaphore> connections,
                                             std::shared_ptr<LiveHosts> live_hosts, std::uint64_t generation,
                                             PortConnector connect = PortConnector::real_network());

}  // namespace quorvel::probe
