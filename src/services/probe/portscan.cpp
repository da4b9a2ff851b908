#include "services/probe/portscan.hpp"

#include <algorithm>
#include <exception>
#include <limits>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/record.hpp"
#include "runtime/task_set.hpp"
#include "services/network/connect_batch.hpp"
#include "state/task_slot.hpp"

namespace quorvel::probe {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- pure parts

std::optional<std::string_view> service_name(std::uint16_t port) {
    const auto* const found = std::lower_bound(SERVICE_NAMES.begin(), SERVICE_NAMES.end(), port,
                                        [](const ServiceName& row, std::uint16_t wanted) { return row.port < wanted; });
    if (found == SERVICE_NAMES.end() || found->port != port) return std::nullopt;
    return found->name;
}

std::uint32_t whole_milliseconds(Clock::duration elapsed) {
    if (elapsed <= Clock::duration::zero()) return 0;
    // Truncates toward zero, which for a positive duration is the whole
    // seconds times 1000 plus the whole milliseconds of the rest.
    const std::chrono::milliseconds::rep millis = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    constexpr auto most = std::numeric_limits<std::uint32_t>::max();
    if (millis >= static_cast<std::chrono::milliseconds::rep>(most)) return most;
    return static_cast<std::uint32_t>(millis);
}

OpenPort make_open_port(std::uint16_t port, Clock::duration latency) {
    OpenPort open;
    open.port = port;
    open.state = std::string(open_port_state);
    if (const auto name = service_name(port)) open.protocol = std::string(*name);
    open.latency_ms = whole_milliseconds(latency);
    return open;
}

void sort_open_ports(std::vector<OpenPort>& ports) {
    std::stable_sort(ports.begin(), ports.end(),
                     [](const OpenPort& a, const OpenPort& b) { return a.port < b.port; });
}

Json probe_ports_payload(std::string_view task_id, std::string_view ip, const std::vector<OpenPort>& open_ports) {
    Json payload = Json::object();
    payload["taskId"] = std::string(task_id);
    payload["ip"] = std::string(ip);
    // The record form keeps its own key order; the event's keys are sorted on
    // the way out anyway.
    payload["openPorts"] = Json(encode_value(open_ports));
    return payload;
}

bool store_open_ports(std::vector<HostRecord>& hosts, std::string_view ip, const std::vector<OpenPort>& open_ports) {
    const auto found =
        std::find_if(hosts.begin(), hosts.end(), [ip](const HostRecord& host) { return host.ip == ip; });
    if (found == hosts.end()) return false;
    found->open_ports = open_ports;
    return true;
}

// ---------------------------------------------------------------- the scan

namespace {

asio::awaitable<network::ConnectOutcome> no_network() { co_return network::ConnectOutcome::failed(); }

}  // namespace

PortConnector PortConnector::real_network() {
    PortConnector real;
    real.m_real = true;
    return real;
}

asio::awaitable<network::ConnectOutcome> PortConnector::operator()(std::string address, std::uint16_t port,
                                                                   Clock::duration timeout) const {
    if (m_real) return network::tcp_connect(std::move(address), port, timeout);
    if (m_attempt) return m_attempt(std::move(address), port, timeout);
    return no_network();
}

asio::awaitable<std::optional<OpenPort>> probe_port(std::string address, std::uint16_t port,
                                                    Clock::duration attempt_timeout, runtime::Semaphore::Permit permit,
                                                    std::shared_ptr<AppState> state, std::uint64_t generation,
                                                    PortConnector connect) {
    // Given back when this attempt ends, however it ends.
    const auto held = std::move(permit);
    // A stop that came while the permit was on its way: no connect.
    if (!is_active(state->probe_slot, generation)) co_return std::nullopt;
    const auto start = Clock::now();
    // Built apart from the co_await (GCC 12, see runtime/runtime.hpp).
    auto connecting = connect(std::move(address), port, attempt_timeout);
    const auto outcome = co_await std::move(connecting);
    if (outcome.kind != network::ConnectOutcome::Kind::Connected) co_return std::nullopt;
    // Our own clock, not the connector's latency: the attempt's time counts
    // from before the connect, name handling included.
    co_return make_open_port(port, Clock::now() - start);
}

namespace {

using FoundPorts = Guarded<std::vector<OpenPort>>;

// One attempt as a sub-task of the host's scan; an open port joins `found`.
asio::awaitable<void> attempt_port(std::shared_ptr<FoundPorts> found, std::string address, std::uint16_t port,
                                   Clock::duration attempt_timeout, runtime::Semaphore::Permit permit,
                                   std::shared_ptr<AppState> state, std::uint64_t generation, PortConnector connect) {
    auto attempt = probe_port(std::move(address), port, attempt_timeout, std::move(permit), std::move(state),
                              generation, std::move(connect));
    auto open = co_await std::move(attempt);
    if (!open) co_return;
    found->with([&open](std::vector<OpenPort>& ports) { ports.push_back(std::move(*open)); });
}

// Creates the attempts one permit at a time, in list order, and waits for
// all of them. Cancelled, it aborts the attempts and still waits for them
// before it ends with operation_aborted: no attempt outlives it.
asio::awaitable<void> attempt_every_port(std::shared_ptr<FoundPorts> found, std::string address,
                                         std::vector<std::uint16_t> ports, Clock::duration attempt_timeout,
                                         std::shared_ptr<runtime::Semaphore> connections,
                                         std::shared_ptr<AppState> state, std::uint64_t generation,
                                         PortConnector connect) {
    runtime::TaskSet attempts(co_await asio::this_coro::executor);
    std::exception_ptr failure;
    try {
        for (const auto port : ports) {
            // The permit first, the task after: at most one waiter per host
            // in the semaphore's queue, however long the port list.
            auto permit = co_await connections->acquire();
            if (!is_active(state->probe_slot, generation)) break;
            // A permit granted without a wait does not look at cancellation.
            if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) break;
            attempts.spawn(
                attempt_port(found, address, port, attempt_timeout, std::move(permit), state, generation, connect));
        }
    } catch (...) {
        // A cancelled acquire. Nothing can be awaited in a handler, so the
        // join below comes first; it aborts the attempts when cancelled.
        failure = std::current_exception();
    }
    // Already cancelled, this coroutine would throw at the co_await of the
    // join itself, before the join could wait: its attempts would outlive it.
    // Not throwing here lets the join abort them and wait; it then ends with
    // operation_aborted all the same.
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await attempts.join();
    if (failure) std::rethrow_exception(failure);
}

// The same over the real network, each attempt an entry of one batch rather
// than a task: the permit first, as above, and then the connect, which holds
// the permit until it ends. Cancelled, it closes every connect under way at
// once and ends with operation_aborted. The open ports, in the order their
// connects ended.
asio::awaitable<std::vector<OpenPort>> connect_every_port(asio::ip::address address,
                                                          std::vector<std::uint16_t> ports,
                                                          Clock::duration attempt_timeout,
                                                          std::shared_ptr<runtime::Semaphore> connections,
                                                          std::shared_ptr<AppState> state, std::uint64_t generation) {
    network::ConnectBatch batch(co_await asio::this_coro::executor);
    try {
        for (const auto port : ports) {
            auto permit = co_await connections->acquire();
            if (!is_active(state->probe_slot, generation)) break;
            // Cancelled with the permit granted at once: the drain below
            // aborts and ends.
            if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) break;
            batch.start(asio::ip::tcp::endpoint(address, port), attempt_timeout, std::move(permit));
        }
    } catch (...) {
        // A cancelled acquire: nothing of the batch may outlive this frame.
        batch.abort();
        throw;
    }
    co_await batch.drain();
    std::vector<OpenPort> open;
    for (const auto& ended : batch.take_ended()) {
        if (ended.kind == network::ConnectOutcome::Kind::Connected) {
            open.push_back(make_open_port(ended.port, ended.elapsed));
        }
    }
    co_return open;
}

}  // namespace

asio::awaitable<void> scan_host_ports(shell::AppHandle& app, std::string address, std::vector<std::uint16_t> ports,
                                      std::string task_id, Clock::duration attempt_timeout,
                                      std::shared_ptr<AppState> state,
                                      std::shared_ptr<runtime::Semaphore> connections,
                                      std::shared_ptr<LiveHosts> live_hosts, std::uint64_t generation,
                                      PortConnector connect) {
    if (!is_active(state->probe_slot, generation)) co_return;

    // No wait for a stop of its own here: the scan waits for one once for
    // all its hosts and then aborts this task, which aborts the attempts
    // under way. A stop by itself keeps further attempts from connecting.
    // A literal address over the real network needs no task per attempt.
    const auto literal = connect.is_real_network() ? network::parse_address_literal(address) : std::nullopt;
    std::vector<OpenPort> open_ports;
    if (literal) {
        auto connecting = connect_every_port(*literal, std::move(ports), attempt_timeout, std::move(connections),
                                             state, generation);
        open_ports = co_await std::move(connecting);
    } else {
        // Shared with the attempts, so it lives as long as the last of them.
        auto found = std::make_shared<FoundPorts>();
        auto every_port = attempt_every_port(found, address, std::move(ports), attempt_timeout,
                                             std::move(connections), state, generation, std::move(connect));
        co_await std::move(every_port);
        open_ports = found->snapshot();
    }
    if (!is_active(state->probe_slot, generation)) co_return;

    sort_open_ports(open_ports);
    // Held for the search and the replacement only, not for the event.
    live_hosts->with([&](std::vector<HostRecord>& hosts) { store_open_ports(hosts, address, open_ports); });
    // A failed emission changes nothing for the scan.
    static_cast<void>(app.emit_event(probe_ports_event, probe_ports_payload(task_id, address, open_ports)));
}

}  // namespace quorvel::probe
