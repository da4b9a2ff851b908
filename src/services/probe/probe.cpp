#include "services/probe/probe.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"
#include "base/record.hpp"
#include "base/text.hpp"
#include "runtime/completion_queue.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "runtime/task_set.hpp"
#include "services/network/network.hpp"
#include "services/probe/oui.hpp"
#include "state/task_run.hpp"
#include "state/task_slot.hpp"

namespace quorvel::probe {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- pure parts

ScanPlan scan_plan(std::string_view discovery_method) {
    if (discovery_method == "auto" || discovery_method.empty()) {
        return ScanPlan{.browse = true};
    }
    if (discovery_method == "icmp") {
        return ScanPlan{.icmp_only = true, .neighbors = NeighborStep::fill_only};
    }
    if (discovery_method == "arp") return ScanPlan{.sweep = false};
    if (discovery_method == "mdns") {
        return ScanPlan{.sweep = false, .browse = true, .mdns_only = true, .neighbors = NeighborStep::none};
    }
    return ScanPlan{};
}

std::chrono::milliseconds attempt_timeout(std::uint32_t timeout_ms) {
    return std::chrono::milliseconds(std::max(timeout_ms, min_attempt_timeout_ms));
}

std::size_t connection_permits(std::uint32_t concurrency) {
    if (concurrency == 0) return 1;
    return std::min<std::size_t>(concurrency, max_connection_permits);
}

std::uint32_t progress_percent(std::uint32_t current, std::uint32_t total) {
    const double share = static_cast<double>(current) / static_cast<double>(std::max<std::uint32_t>(total, 1));
    const double percent = std::clamp(share * 100.0, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
    return static_cast<std::uint32_t>(std::trunc(percent));
}

std::strong_ordering compare_host_ips(std::string_view a, std::string_view b) {
    const auto first = parse_ip_literal(a);
    const auto second = parse_ip_literal(b);
    if (first && second) {
        if (*first < *second) return std::strong_ordering::less;
        return *second < *first ? std::strong_ordering::greater : std::strong_ordering::equal;
    }
    if (first) return std::strong_ordering::less;
    if (second) return std::strong_ordering::greater;
    return a <=> b;
}

void sort_hosts(std::vector<HostRecord>& hosts) {
    std::stable_sort(hosts.begin(), hosts.end(), [](const HostRecord& a, const HostRecord& b) {
        return compare_host_ips(a.ip, b.ip) == std::strong_ordering::less;
    });
}

namespace {

std::optional<std::string> vendor_text(const std::string& mac) {
    if (const auto vendor = lookup_vendor(mac)) return std::string(*vendor);
    return std::nullopt;
}

}  // namespace

HostRecord found_host(std::string ip, std::optional<std::string> mac, std::optional<std::string> hostname,
                      std::uint64_t last_seen) {
    HostRecord host;
    host.ip = std::move(ip);
    if (mac) host.vendor = vendor_text(*mac);
    host.mac = std::move(mac);
    host.hostname = std::move(hostname);
    host.status = std::string(online_status);
    host.last_seen = last_seen;
    return host;
}

Json probe_host_payload(std::string_view task_id, const HostRecord& host) {
    Json payload = Json::object();
    payload["taskId"] = std::string(task_id);
    payload["host"] = Json(encode_record(host));
    return payload;
}

Json probe_progress_payload(std::string_view task_id, std::uint32_t phase, std::uint32_t percent,
                            std::uint32_t current, std::uint32_t total) {
    Json payload = Json::object();
    payload["taskId"] = std::string(task_id);
    payload["phase"] = phase;
    payload["percent"] = percent;
    payload["current"] = current;
    payload["total"] = total;
    return payload;
}

Json probe_error_payload(std::string_view task_id, std::string_view message, std::optional<std::string_view> code) {
    Json payload = Json::object();
    payload["taskId"] = std::string(task_id);
    payload["message"] = std::string(message);
    if (code) payload["code"] = std::string(*code);
    return payload;
}

Result<void> check_probe_args(const ProbeStartArgs& args) {
    const auto addresses = parse_range(args.range);
    if (!addresses) return make_error(addresses.error());
    if (!args.allow_public && has_public_addr(*addresses)) return make_error(std::string(public_range_answer));
    if (args.scan_ports) {
        const auto ports = build_port_list(args.port_preset, args.custom_ports);
        if (!ports) return make_error(ports.error());
    }
    return {};
}

// ---------------------------------------------------------------- the world

ProbeNetwork real_probe_network() {
    ProbeNetwork network;
    network.liveness = network_liveness_probes();
    network.connect = PortConnector::real_network();
    network.browse = [](Clock::duration window) { return browse_mdns(window); };
    network.neighbors = []() -> asio::awaitable<NeighborMap> {
        co_return co_await runtime::global_runtime().run_blocking(&read_neighbors);
    };
    network.reverse = [](std::string address) { return network::reverse_lookup(std::move(address)); };
    return network;
}

// ---------------------------------------------------------------- the end

namespace {

// A failed emission (no page yet, a page gone) changes nothing for a scan.
void emit(shell::AppHandle& app, std::string_view name, const Json& payload) {
    static_cast<void>(app.emit_event(name, payload));
}

}  // namespace

void emit_probe_progress(shell::AppHandle& app, AppState& state, std::string_view task_id, std::uint32_t phase,
                         std::uint32_t current, std::uint32_t total) {
    state.probe_phase.exchange(phase);
    const auto percent = progress_percent(current, total);
    state.probe_percent.exchange(percent);
    emit(app, probe_progress_event, probe_progress_payload(task_id, phase, percent, current, total));
}

void finish_probe(std::shared_ptr<AppState> state, std::uint64_t generation, shell::AppHandle& app,
                  std::string_view range, std::vector<HostRecord> hosts) {
    sort_hosts(hosts);
    TaskRun run(app, state, TaskKind::Probe, generation);
    // The hosts are stored while the slot is still held, so a scan started
    // after this one can never have its list overwritten by this one's.
    const bool owned = run.release([&] {
        state->probe_phase.exchange(0);
        state->probe_percent.exchange(0);
        state->scan_hosts.replace(std::move(hosts));
        notify_state_changed(*state);
    });
    if (owned) {
        const std::string trimmed(trim_unicode_whitespace(range));
        if (!trimmed.empty()) {
            state->recent_ranges.with(
                [&trimmed](std::vector<std::string>& recents) { record_recent(recents, trimmed); });
        }
        notify_state_changed(*state);
    }
    run.emit_done();
}

void finish_probe_failed(const std::shared_ptr<AppState>& state, std::uint64_t generation, shell::AppHandle& app) {
    TaskRun run(app, state, TaskKind::Probe, generation);
    if (!run.release()) return;
    state->probe_phase.exchange(0);
    state->probe_percent.exchange(0);
    run.emit_cancelled();
}

// ---------------------------------------------------------------- sub-tasks

asio::awaitable<void> lookup_hostname_task(shell::AppHandle& app, std::shared_ptr<AppState> state,
                                           std::uint64_t generation, std::string task_id,
                                           std::shared_ptr<LiveHosts> live_hosts,
                                           std::shared_ptr<runtime::Semaphore> names, std::string address,
                                           ReverseLookup lookup) {
    // Held through the lookup, the update and the event.
    const auto permit = co_await names->acquire();
    if (!is_active(state->probe_slot, generation) || address.empty()) co_return;
    auto looking_up = lookup(address);
    auto name = co_await std::move(looking_up);
    if (!name) co_return;
    // An existing name (from mDNS, or an earlier answer) is never replaced.
    // Reported under the lock: a later change of the record (its MAC) cannot
    // be reported before this older copy of it.
    live_hosts->with([&](std::vector<HostRecord>& hosts) {
        const auto found =
            std::find_if(hosts.begin(), hosts.end(), [&](const HostRecord& host) { return host.ip == address; });
        if (found == hosts.end() || found->hostname) return;
        found->hostname = std::move(*name);
        emit(app, probe_host_event, probe_host_payload(task_id, *found));
    });
}

namespace {

using AliveQueue = runtime::CompletionQueue<std::optional<AliveResult>>;
struct Finished {};
using FinishedQueue = runtime::CompletionQueue<Finished>;
using BrowseResult = std::unordered_map<std::string, std::string>;
using BrowseQueue = runtime::CompletionQueue<BrowseResult>;

asio::awaitable<void> alive_task(std::shared_ptr<AliveQueue> results, std::string address, Clock::duration timeout,
                                 std::shared_ptr<AppState> state, std::uint64_t generation,
                                 std::shared_ptr<runtime::Semaphore> connections, bool icmp_only,
                                 std::shared_ptr<const LivenessProbes> probes) {
    auto checking = check_alive(std::move(address), timeout, *state, generation, *connections, icmp_only, *probes);
    auto result = co_await std::move(checking);
    results->push(std::move(result));
}

asio::awaitable<void> name_task(std::shared_ptr<FinishedQueue> finished, shell::AppHandle& app,
                                std::shared_ptr<AppState> state, std::uint64_t generation, std::string task_id,
                                std::shared_ptr<LiveHosts> live_hosts, std::shared_ptr<runtime::Semaphore> names,
                                std::string address, ReverseLookup lookup) {
    auto task = lookup_hostname_task(app, std::move(state), generation, std::move(task_id), std::move(live_hosts),
                                     std::move(names), std::move(address), std::move(lookup));
    co_await std::move(task);
    finished->push(Finished{});
}

asio::awaitable<void> port_task(std::shared_ptr<FinishedQueue> finished, shell::AppHandle& app, std::string address,
                                std::vector<std::uint16_t> ports, std::string task_id, Clock::duration timeout,
                                std::shared_ptr<AppState> state, std::shared_ptr<runtime::Semaphore> connections,
                                std::shared_ptr<LiveHosts> live_hosts, std::uint64_t generation,
                                PortConnector connect) {
    auto task = scan_host_ports(app, std::move(address), std::move(ports), std::move(task_id), timeout,
                                std::move(state), std::move(connections), std::move(live_hosts), generation,
                                std::move(connect));
    co_await std::move(task);
    finished->push(Finished{});
}

asio::awaitable<void> browse_task(std::shared_ptr<BrowseQueue> result, ProbeNetwork network) {
    auto browsing = network.browse(network.browse_window);
    result->push(co_await std::move(browsing));
}

// The working state of one scan. The task sets are the scan's own and are
// joined before it ends. The sub-tasks run in parallel with each other and
// with the task, so everything they hold is shared and locked (the live
// list, the queues, the semaphores); the counters and the sets themselves
// are the task's alone.
class Scan {
public:
    Scan(const asio::any_io_executor& executor, shell::AppHandle& app, std::shared_ptr<AppState> state,
         std::uint64_t generation, std::string task_id, const ProbeStartArgs& args,
         std::optional<std::vector<std::uint16_t>> ports, ProbeNetwork network)
        : m_app(app),
          m_state(std::move(state)),
          m_generation(generation),
          m_task_id(std::move(task_id)),
          m_timeout(attempt_timeout(args.timeout_ms)),
          m_ports(std::move(ports)),
          m_network(std::move(network)),
          m_probes(std::make_shared<const LivenessProbes>(m_network.liveness)),
          m_connections(std::make_shared<runtime::Semaphore>(connection_permits(args.concurrency))),
          m_liveness(executor),
          m_name_tasks(executor),
          m_port_tasks(executor) {}

    [[nodiscard]] bool current() const { return is_active(m_state->probe_slot, m_generation); }

    asio::awaitable<void> sweep(const std::vector<IpAddress>& addresses, bool icmp_only);
    asio::awaitable<void> neighbor_step(const std::vector<IpAddress>& addresses, NeighborStep step);
    asio::awaitable<void> names_branch(const std::shared_ptr<BrowseQueue>& browse);
    asio::awaitable<void> ports_branch();

    void handle_found_host(HostRecord record);

    [[nodiscard]] std::vector<HostRecord> hosts() const { return m_live->snapshot(); }

private:
    void emit_host(const HostRecord& host) { emit(m_app, probe_host_event, probe_host_payload(m_task_id, host)); }
    // The wait condition of the result loops: each ends, aborts what is left
    // of its set and joins it once the scan is stopped.
    [[nodiscard]] std::function<bool()> still_current() const {
        return [state = m_state, generation = m_generation] { return is_active(state->probe_slot, generation); };
    }

    shell::AppHandle& m_app;
    std::shared_ptr<AppState> m_state;
    std::uint64_t m_generation;
    std::string m_task_id;
    Clock::duration m_timeout;
    std::optional<std::vector<std::uint16_t>> m_ports;
    ProbeNetwork m_network;
    std::shared_ptr<const LivenessProbes> m_probes;
    std::shared_ptr<runtime::Semaphore> m_connections;
    std::shared_ptr<runtime::Semaphore> m_names = std::make_shared<runtime::Semaphore>(name_lookup_permits);
    std::shared_ptr<LiveHosts> m_live = std::make_shared<LiveHosts>();
    std::shared_ptr<AliveQueue> m_alive = std::make_shared<AliveQueue>();
    std::shared_ptr<FinishedQueue> m_names_done = std::make_shared<FinishedQueue>();
    std::shared_ptr<FinishedQueue> m_ports_done = std::make_shared<FinishedQueue>();
    runtime::TaskSet m_liveness;
    runtime::TaskSet m_name_tasks;
    runtime::TaskSet m_port_tasks;
    std::size_t m_names_started = 0;
    std::size_t m_ports_started = 0;
};

void Scan::handle_found_host(HostRecord record) {
    const bool added = m_live->with([&record](std::vector<HostRecord>& hosts) {
        const bool known = std::any_of(hosts.begin(), hosts.end(),
                                       [&record](const HostRecord& host) { return host.ip == record.ip; });
        if (known) return false;
        hosts.push_back(record);
        return true;
    });
    if (!added) return;
    emit_host(record);
    m_name_tasks.spawn(name_task(m_names_done, m_app, m_state, m_generation, m_task_id, m_live, m_names, record.ip,
                                 m_network.reverse));
    ++m_names_started;
    if (m_ports) {
        m_port_tasks.spawn(port_task(m_ports_done, m_app, record.ip, *m_ports, m_task_id, m_timeout, m_state,
                                     m_connections, m_live, m_generation, m_network.connect));
        ++m_ports_started;
    }
}

asio::awaitable<void> Scan::sweep(const std::vector<IpAddress>& addresses, bool icmp_only) {
    std::uint32_t spawned = 0;
    for (const auto& address : addresses) {
        if (!current()) break;
        m_liveness.spawn(alive_task(m_alive, format_ip(address), m_timeout, m_state, m_generation, m_connections,
                                    icmp_only, m_probes));
        ++spawned;
    }
    const std::uint32_t total = std::max<std::uint32_t>(spawned, 1);
    std::uint32_t current_count = 0;
    for (std::uint32_t taken = 0; taken < spawned; ++taken) {
        // A stop ends the wait at once, not only at the next result.
        auto next = m_alive->next(m_state->task_notify, still_current());
        auto result = co_await std::move(next);
        if (!result) {
            m_liveness.abort();
            break;
        }
        ++current_count;
        emit_probe_progress(m_app, *m_state, m_task_id, sweep_phase, current_count, total);
        if (*result && (*result)->alive) handle_found_host(found_host((*result)->address, {}, {}, now_unix_secs()));
    }
    co_await m_liveness.join();
}

asio::awaitable<void> Scan::neighbor_step(const std::vector<IpAddress>& addresses, NeighborStep step) {
    if (step == NeighborStep::none || !current()) co_return;
    if (step == NeighborStep::add_and_fill) {
        asio::steady_timer pause(co_await asio::this_coro::executor, m_network.neighbor_pause);
        co_await pause.async_wait(asio::use_awaitable);
        auto reading = m_network.neighbors();
        const auto table = co_await std::move(reading);
        for (const auto& address : addresses) {
            const auto entry = table.find(address);
            if (entry == table.end()) continue;
            const std::string& mac = entry->second.mac;
            auto ip = format_ip(address);
            // Changed and reported under the lock, as in the other steps.
            const bool known = m_live->with([&](std::vector<HostRecord>& hosts) {
                const auto found =
                    std::find_if(hosts.begin(), hosts.end(), [&ip](const HostRecord& host) { return host.ip == ip; });
                if (found == hosts.end()) return false;
                if (!found->mac) {
                    found->mac = mac;
                    found->vendor = vendor_text(mac);
                    emit_host(*found);
                }
                return true;
            });
            if (!known && entry->second.confirmed) {
                // An unconfirmed entry gives a MAC to a host that answered,
                // never a host of its own: it may name one that has left.
                handle_found_host(found_host(std::move(ip), mac, {}, now_unix_secs()));
            }
        }
        co_return;
    }
    // ICMP only: MACs for the hosts that answered, no new hosts. The lock is
    // held over the events too, so no other update slips between a record's
    // change and its report.
    auto reading = m_network.neighbors();
    const auto table = co_await std::move(reading);
    m_live->with([&](std::vector<HostRecord>& hosts) {
        for (auto& host : hosts) {
            if (host.mac) continue;
            const auto address = parse_ip_literal(host.ip);
            if (!address) continue;
            const auto entry = table.find(*address);
            if (entry == table.end()) continue;
            host.mac = entry->second.mac;
            host.vendor = vendor_text(entry->second.mac);
            emit_host(host);
        }
    });
}

asio::awaitable<void> Scan::names_branch(const std::shared_ptr<BrowseQueue>& browse) {
    if (browse) {
        // Awaited even after a stop: the browse ends with its window, and its
        // names still reach the hosts found so far.
        auto next = browse->next(m_state->task_notify, [] { return true; });
        const auto names = co_await std::move(next);
        m_live->with([&](std::vector<HostRecord>& hosts) {
            for (auto& host : hosts) {
                const auto name = names->find(host.ip);
                if (name == names->end()) continue;
                host.hostname = name->second;
                emit_host(host);
            }
        });
    }
    for (std::size_t taken = 0; taken < m_names_started; ++taken) {
        auto next = m_names_done->next(m_state->task_notify, still_current());
        if (!co_await std::move(next)) {
            m_name_tasks.abort();
            break;
        }
    }
    co_await m_name_tasks.join();
}

asio::awaitable<void> Scan::ports_branch() {
    const auto started = static_cast<std::uint32_t>(
        std::min<std::size_t>(m_ports_started, std::numeric_limits<std::uint32_t>::max()));
    const std::uint32_t total = std::max<std::uint32_t>(started, 1);
    std::uint32_t current_count = 0;
    for (std::size_t taken = 0; taken < m_ports_started; ++taken) {
        auto next = m_ports_done->next(m_state->task_notify, still_current());
        if (!co_await std::move(next)) {
            m_port_tasks.abort();
            break;
        }
        if (current_count < std::numeric_limits<std::uint32_t>::max()) ++current_count;
        if (m_ports) emit_probe_progress(m_app, *m_state, m_task_id, ports_phase, std::min(current_count, total), total);
    }
    co_await m_port_tasks.join();
}

// The mDNS-only scan: the browse's hosts within the range, nothing else.
asio::awaitable<void> run_mdns_only(const std::shared_ptr<BrowseQueue>& browse, const std::vector<IpAddress>& addresses,
                                    const std::shared_ptr<AppState>& state, std::uint64_t generation,
                                    shell::AppHandle& app, const std::string& task_id, const std::string& range) {
    std::set<std::string> targets;
    for (const auto& address : addresses) targets.insert(format_ip(address));
    auto next = browse->next(state->task_notify, [] { return true; });
    const auto names = co_await std::move(next);
    std::vector<HostRecord> hosts;
    for (const auto& [address, name] : *names) {
        if (!targets.contains(address)) continue;
        auto host = found_host(address, {}, name, now_unix_secs());
        emit(app, probe_host_event, probe_host_payload(task_id, host));
        hosts.push_back(std::move(host));
    }
    finish_probe(state, generation, app, range, std::move(hosts));
}

}  // namespace

asio::awaitable<void> run_probe(ProbeStartArgs args, std::string task_id, std::shared_ptr<AppState> state,
                                shell::AppHandle& app, std::uint64_t generation, ProbeNetwork network) {
    using namespace asio::experimental::awaitable_operators;
    const auto addresses = parse_range(args.range);
    if (!addresses) {
        emit(app, probe_error_event, probe_error_payload(task_id, addresses.error(), std::nullopt));
        finish_probe_failed(state, generation, app);
        co_return;
    }
    state->probe_range.replace(args.range);
    if (!args.allow_public && has_public_addr(*addresses)) {
        emit(app, probe_error_event, probe_error_payload(task_id, public_range_message, public_range_answer));
        finish_probe_failed(state, generation, app);
        co_return;
    }
    const auto plan = scan_plan(args.discovery_method);
    // The port list is checked before the browse starts, so a refused scan
    // leaves nothing running behind it.
    std::optional<std::vector<std::uint16_t>> ports;
    if (args.scan_ports && !plan.mdns_only) {
        auto built = build_port_list(args.port_preset, args.custom_ports);
        if (!built) {
            emit(app, probe_error_event, probe_error_payload(task_id, built.error(), std::nullopt));
            finish_probe_failed(state, generation, app);
            co_return;
        }
        ports = std::move(built).value();
    }

    const auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<BrowseQueue> browse;
    if (plan.browse) {
        browse = std::make_shared<BrowseQueue>();
        runtime::spawn(executor, browse_task(browse, network));
    }
    if (plan.mdns_only) {
        co_await run_mdns_only(browse, *addresses, state, generation, app, task_id, args.range);
        co_return;
    }

    // The sub-tasks run in parallel, each on a strand of its own: on this
    // task's strand a large port scan would run one connect at a time.
    Scan scan(runtime::without_strand(executor), app, state, generation, task_id, args, std::move(ports),
              std::move(network));
    if (plan.sweep && !addresses->empty()) {
        co_await scan.sweep(*addresses, plan.icmp_only);
    }
    co_await scan.neighbor_step(*addresses, plan.neighbors);
    // Both branches on this task's strand, taking turns at their waits.
    auto names = scan.names_branch(browse);
    auto port_scans = scan.ports_branch();
    co_await (std::move(names) && std::move(port_scans));
    finish_probe(state, generation, app, args.range, scan.hosts());
}

}  // namespace quorvel::probe
