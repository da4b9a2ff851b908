// The scan task and "probe_start" against a fake network: hosts that answer
// ICMP or TCP or nothing, a neighbour table, a browse and reverse names, all
// in memory. No socket is opened.
#include "services/probe/probe.hpp"
#include "state/task_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/json.hpp"
#include "commands/probe.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "state/task_slot.hpp"
#include "support/fake_shell.hpp"
#include "support/waiting.hpp"

using namespace quorvel::probe;

namespace quorvel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = network::ConnectOutcome::Kind;

constexpr std::size_t test_workers = 4;
constexpr auto probe_delay = 2ms;          // each fake probe takes this long, so probes overlap
constexpr auto hang = 10s;                 // a probe that only a stop ends in time
constexpr auto neighbors_poll = 1ms;       // how often a gated neighbour read looks again
constexpr auto neighbors_wait_limit = 5s;  // and for how long at most
constexpr auto quiet_after_done = 300ms;
constexpr auto scan_limit = 10s;

SecretKey test_key() {
    SecretKey key{};
    key.fill(7);
    return key;
}

// ------------------------------------------------------------------ pure

TEST(ProbePlan, EachMethod) {
    struct Row {
        std::string_view method;
        ScanPlan plan;
    };
    const std::vector<Row> rows = {
        {"auto", {.browse = true}},
        {"", {.browse = true}},
        {"icmp", {.icmp_only = true, .neighbors = NeighborStep::fill_only}},
        {"arp", {.sweep = false}},
        {"mdns", {.sweep = false, .browse = true, .mdns_only = true, .neighbors = NeighborStep::none}},
        {"AUTO", {}},  // any other text: the race without the browse
        {"tcp", {}},
        {"auto ", {}},
    };
    for (const auto& row : rows) EXPECT_EQ(scan_plan(row.method), row.plan) << row.method;
}

TEST(ProbeSettings, TimeoutFloorAndPermitCap) {
    EXPECT_EQ(attempt_timeout(50), 200ms);
    EXPECT_EQ(attempt_timeout(200), 200ms);
    EXPECT_EQ(attempt_timeout(1500), 1500ms);
    EXPECT_EQ(connection_permits(0), 1U);
    EXPECT_EQ(connection_permits(1), 1U);
    EXPECT_EQ(connection_permits(64), 64U);
    EXPECT_EQ(connection_permits(128), 128U);
    EXPECT_EQ(connection_permits(500), 128U);
}

TEST(ProbeProgress, PercentInFloatingPoint) {
    struct Row {
        std::uint32_t current, total, percent;
    };
    const std::vector<Row> rows = {
        {29, 100, 28},  // 29 / 100 × 100 is 28.999… in double precision
        {1, 3, 33},    {2, 3, 66},
        {3, 3, 100},   {0, 5, 0},
        {0, 0, 0},     {1, 0, 100},                    // a zero total counts as one
        {7, 1, 700},   {4294967295U, 1, 4294967295U},  // clamped, not wrapped
    };
    for (const auto& row : rows) {
        EXPECT_EQ(progress_percent(row.current, row.total), row.percent) << row.current << "/" << row.total;
    }
}

TEST(ProbeHostOrder, AddressesBeforeTextsIpv4BeforeIpv6) {
    std::vector<HostRecord> hosts;
    for (const char* ip :
         {"fe80::1", "zeta", "10.0.0.10", "::1", "10.0.0.9", "alpha", "al", "192.168.1.1", " 10.0.0.1", "10.0.0.9"}) {
        HostRecord host;
        host.ip = ip;
        hosts.push_back(host);
    }
    sort_hosts(hosts);
    std::vector<std::string> order;
    for (const auto& host : hosts) order.push_back(host.ip);
    // " 10.0.0.1" is no plain literal (no trimming), so it sorts as text.
    const std::vector<std::string> expected = {"10.0.0.9", "10.0.0.9",  "10.0.0.10", "192.168.1.1", "::1",
                                               "fe80::1",  " 10.0.0.1", "al",        "alpha",       "zeta"};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(compare_host_ips("10.0.0.9", "10.0.0.9"), std::strong_ordering::equal);
    EXPECT_EQ(compare_host_ips("[::1]", "::1"), std::strong_ordering::greater);
}

TEST(ProbeArgs, CommandChecksInOrder) {
    struct Row {
        std::string range;
        bool scan_ports;
        std::string preset;
        std::optional<std::string> custom;
        bool allow_public;
        std::optional<std::string> error;  // none: accepted
    };
    const std::vector<Row> rows = {
        {"192.168.1.0/24", true, "common", std::nullopt, false, std::nullopt},
        {"192.168.1.1-192.168.1.5", false, "custom", std::nullopt, false, std::nullopt},  // ports unread
        {"", false, "common", std::nullopt, false, "empty range"},
        {"8.8.8.8", false, "common", std::nullopt, false, "public_range"},
        {"8.8.8.8", false, "common", std::nullopt, true, std::nullopt},
        {"10.0.0.1,8.8.8.8", false, "common", std::nullopt, false, "public_range"},
        {"10.0.0.1", true, "custom", std::nullopt, false, "custom_ports_required"},
        {"10.0.0.1", true, "custom", "1-600", false, "too_many_ports:512"},
        // The range is checked before the ports, the public rule between.
        {"8.8.8.8", true, "custom", std::nullopt, false, "public_range"},
        {",", true, "common", std::nullopt, false, std::nullopt},
    };
    for (const auto& row : rows) {
        ProbeStartArgs args;
        args.range = row.range;
        args.scan_ports = row.scan_ports;
        args.port_preset = row.preset;
        args.custom_ports = row.custom;
        args.allow_public = row.allow_public;
        const auto checked = check_probe_args(args);
        if (row.error) {
            ASSERT_FALSE(checked) << row.range;
            EXPECT_EQ(checked.error(), *row.error) << row.range;
        } else {
            EXPECT_TRUE(checked) << row.range << ": " << (checked ? "" : checked.error());
        }
    }
}

// ------------------------------------------------------------------ fake network

struct FakeHost {
    bool echo = false;               // answers ICMP
    Kind tcp_other = Kind::Failed;   // the outcome of a connect to a port not in `open`
    std::set<std::uint16_t> open;    // connects complete
    std::optional<std::string> ptr;  // reverse name
    bool hang = false;               // every probe of it waits until cancelled
    bool hang_port_scan = false;     // connects to ports other than 443 and 80 wait until cancelled
};

FakeHost answering(bool echo, Kind tcp_other, std::set<std::uint16_t> open = {},
                   std::optional<std::string> ptr = std::nullopt) {
    FakeHost host;
    host.echo = echo;
    host.tcp_other = tcp_other;
    host.open = std::move(open);
    host.ptr = std::move(ptr);
    return host;
}

FakeHost hanging() {
    FakeHost host;
    host.hang = true;
    return host;
}

// Answers the sweep's ICMP at once; its port connects hang.
FakeHost slow_ports() {
    FakeHost host;
    host.echo = true;
    host.hang_port_scan = true;
    return host;
}

class FakeNetwork : public std::enable_shared_from_this<FakeNetwork> {
public:
    std::map<std::string, FakeHost> hosts;
    NeighborMap neighbors;
    std::unordered_map<std::string, std::string> mdns;
    /// When set, the neighbour table is read only once this holds (polled,
    /// bounded by neighbors_wait_limit), so a test can order the MAC step
    /// after another report.
    std::function<bool()> neighbors_ready;

    [[nodiscard]] int max_in_flight() const { return m_max_in_flight.load(); }
    [[nodiscard]] int connects() const { return m_connects.load(); }
    [[nodiscard]] int in_flight() const { return m_in_flight.load(); }

    ProbeNetwork network() {
        auto self = shared_from_this();
        ProbeNetwork net;
        net.liveness.echo = [self](std::string address, Clock::duration) -> asio::awaitable<bool> {
            const auto flight = self->enter();
            const auto host = self->find(address);
            co_await self->pause(host && host->hang ? hang : probe_delay);
            co_return host && host->echo;
        };
        auto connect = [self](std::string address, std::uint16_t port,
                              Clock::duration) -> asio::awaitable<network::ConnectOutcome> {
            const auto flight = self->enter();
            ++self->m_connects;
            const auto host = self->find(address);
            const bool liveness_port = port == 443 || port == 80;
            const bool hangs = host && (host->hang || (host->hang_port_scan && !liveness_port));
            co_await self->pause(hangs ? hang : probe_delay);
            network::ConnectOutcome outcome;
            outcome.kind = !host ? Kind::Failed : host->open.contains(port) ? Kind::Connected : host->tcp_other;
            co_return outcome;
        };
        net.liveness.connect = connect;
        net.connect = connect;
        net.browse = [self](Clock::duration) -> asio::awaitable<std::unordered_map<std::string, std::string>> {
            co_await self->pause(probe_delay);
            co_return self->mdns;
        };
        net.neighbors = [self]() -> asio::awaitable<NeighborMap> {
            for (auto waited = Clock::duration::zero();
                 self->neighbors_ready && !self->neighbors_ready() && waited < neighbors_wait_limit;
                 waited += neighbors_poll) {
                co_await self->pause(neighbors_poll);
            }
            co_return self->neighbors;
        };
        net.reverse = [self](std::string address) -> asio::awaitable<std::optional<std::string>> {
            co_await self->pause(probe_delay);
            const auto host = self->find(address);
            co_return host ? host->ptr : std::nullopt;
        };
        net.neighbor_pause = 1ms;
        return net;
    }

private:
    struct Flight {
        FakeNetwork* net;
        ~Flight() { --net->m_in_flight; }
    };
    Flight enter() {
        const int now = ++m_in_flight;
        int seen = m_max_in_flight.load();
        while (now > seen && !m_max_in_flight.compare_exchange_weak(seen, now)) {
        }
        return Flight{this};
    }
    std::optional<FakeHost> find(const std::string& address) const {
        const auto found = hosts.find(address);
        if (found == hosts.end()) return std::nullopt;
        return found->second;
    }
    static asio::awaitable<void> pause(Clock::duration duration) {
        asio::steady_timer timer(co_await asio::this_coro::executor, duration);
        co_await timer.async_wait(asio::use_awaitable);
    }

    std::atomic<int> m_in_flight{0};
    std::atomic<int> m_max_in_flight{0};
    std::atomic<int> m_connects{0};
};

asio::ip::address addr(const char* text) { return asio::ip::make_address(text); }

// One parsed event.
using Event = shell::ParsedEvent;

// A shell that can hold up the delivery of the reverse name's report of
// 10.0.0.1 (its name without its MAC), so that a later change of the record
// has the time to overtake it.
class ReportShell : public shell::FakeAppHandle {
public:
    std::atomic<bool> hold_name_report{false};

protected:
    Result<void> deliver_event(std::string_view name, std::string_view payload_json) override {
        const bool name_report = name == probe_host_event &&
                                 payload_json.find("router.lan") != std::string_view::npos &&
                                 payload_json.find("00:1e:65") == std::string_view::npos;
        if (name_report && hold_name_report.exchange(false)) std::this_thread::sleep_for(held_report);
        return FakeAppHandle::deliver_event(name, payload_json);
    }

private:
    static constexpr auto held_report = 100ms;
};

class ProbeScanTest : public ::testing::Test {
protected:
    ProbeScanTest() { m_app.states().manage(m_state); }
    // The scans run on this fixture's runtime: joined before the shell goes.
    ~ProbeScanTest() override { m_runtime.shutdown(); }

    ProbeStartArgs args(std::string range, std::string method = "auto") {
        ProbeStartArgs a;
        a.range = std::move(range);
        a.discovery_method = std::move(method);
        a.port_preset = "custom";
        a.timeout_ms = 200;
        a.concurrency = 16;
        return a;
    }

    // Claims the slot and runs the scan to its end.
    std::string scan(ProbeStartArgs scan_args) {
        const auto generation = try_start(m_state->probe_slot, m_state->task_notify, "busy");
        EXPECT_TRUE(generation);
        auto id = task_id(TaskKind::Probe, *generation);
        testing::run_task(m_runtime, run_probe(std::move(scan_args), id, m_state, m_app, *generation, m_net->network()),
                          scan_limit);
        return id;
    }

    [[nodiscard]] std::vector<Event> events() const { return shell::parsed_events(m_app); }
    [[nodiscard]] std::vector<Event> events_named(std::string_view name) const {
        return shell::parsed_events_named(m_app, name);
    }
    // The last "probe:host" payload of each address.
    [[nodiscard]] std::map<std::string, Json> last_hosts() const {
        std::map<std::string, Json> hosts;
        for (const auto& e : events_named(probe_host_event)) hosts[e.payload["host"]["ip"]] = e.payload["host"];
        return hosts;
    }

    runtime::Runtime m_runtime{test_workers};
    ReportShell m_app;
    std::shared_ptr<AppState> m_state = std::make_shared<AppState>(test_key());
    std::shared_ptr<FakeNetwork> m_net = std::make_shared<FakeNetwork>();
};

// A small LAN: .1 answers everything, .2 only TCP with resets, .3 only ICMP,
// .4 nothing (but is in the neighbour table), .9 is neighbour-only, .200 is
// in the table but outside the range.
void small_lan(FakeNetwork& net) {
    net.hosts["10.0.0.1"] = answering(true, Kind::Refused, {22, 80}, "router.lan");
    net.hosts["10.0.0.2"] = answering(false, Kind::Refused, {443}, "nas.lan");
    net.hosts["10.0.0.3"] = answering(true, Kind::Failed);
    net.neighbors[addr("10.0.0.1")] = {"00:1e:65:00:00:01"};  // Intel
    net.neighbors[addr("10.0.0.9")] = {"52:54:00:12:34:56"};  // QEMU, no host answers
    net.neighbors[addr("10.0.0.200")] = {"00:16:3e:00:00:c8"};
    net.mdns["10.0.0.2"] = "nas.local";
    net.mdns["10.0.0.77"] = "elsewhere.local";
}

TEST_F(ProbeScanTest, AutoScanFindsNamesMacsAndPortsAndStoresSortedHosts) {
    small_lan(*m_net);
    auto a = args("10.0.0.1-10.0.0.12");
    a.scan_ports = true;
    a.custom_ports = "22,80,443";
    const auto id = scan(a);

    const auto all = events();
    ASSERT_FALSE(all.empty());
    for (const auto& e : all) EXPECT_EQ(e.payload["taskId"], id) << e.name;
    EXPECT_EQ(all.back().name, probe_done_event);
    EXPECT_EQ(all.back().payload["cancelled"], false);
    EXPECT_EQ(events_named(probe_done_event).size(), 1U);

    // Every host's first "probe:host" comes before its "probe:ports".
    std::set<std::string> announced;
    for (const auto& e : all) {
        if (e.name == probe_host_event) announced.insert(e.payload["host"]["ip"]);
        if (e.name == probe_ports_event) {
            EXPECT_TRUE(announced.contains(e.payload["ip"])) << e.payload.dump();
        }
    }

    const auto hosts = last_hosts();
    std::vector<std::string> ips;
    for (const auto& [ip, host] : hosts) ips.push_back(ip);
    EXPECT_EQ(ips, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.9"}));
    EXPECT_EQ(hosts.at("10.0.0.1")["mac"], "00:1e:65:00:00:01");
    EXPECT_EQ(hosts.at("10.0.0.1")["vendor"], "Intel");
    EXPECT_EQ(hosts.at("10.0.0.1")["hostname"], "router.lan");  // reverse DNS
    EXPECT_EQ(hosts.at("10.0.0.2")["hostname"], "nas.local");   // mDNS over the reverse name
    EXPECT_TRUE(hosts.at("10.0.0.3")["hostname"].is_null());
    EXPECT_EQ(hosts.at("10.0.0.9")["mac"], "52:54:00:12:34:56");

    // A swept host gets its MAC in a later report; a neighbour-only host
    // carries it in its first and only one.
    const auto reports = events_named(probe_host_event);
    const auto first_of_1 = std::find_if(reports.begin(), reports.end(),
                                         [](const Event& e) { return e.payload["host"]["ip"] == "10.0.0.1"; });
    ASSERT_NE(first_of_1, reports.end());
    EXPECT_TRUE(first_of_1->payload["host"]["mac"].is_null());
    for (const auto& e : reports) {
        if (e.payload["host"]["ip"] == "10.0.0.9") {
            EXPECT_EQ(e.payload["host"]["mac"], "52:54:00:12:34:56");
        }
        EXPECT_EQ(e.payload["host"]["status"], "online");
    }

    // Ports: the stored records and the events agree.
    std::map<std::string, std::vector<std::uint16_t>> ports;
    for (const auto& e : events_named(probe_ports_event)) {
        for (const auto& p : e.payload["openPorts"]) ports[e.payload["ip"]].push_back(p["port"]);
    }
    EXPECT_EQ(ports["10.0.0.1"], (std::vector<std::uint16_t>{22, 80}));
    EXPECT_EQ(ports["10.0.0.2"], (std::vector<std::uint16_t>{443}));
    EXPECT_TRUE(ports["10.0.0.3"].empty());
    EXPECT_EQ(events_named(probe_ports_event).size(), 4U);

    const auto stored = snapshot_scan_hosts(*m_state);
    ASSERT_EQ(stored.size(), 4U);
    EXPECT_EQ(stored[0].ip, "10.0.0.1");
    EXPECT_EQ(stored[0].open_ports.size(), 2U);
    EXPECT_EQ(stored[0].open_ports[0].protocol, "SSH");
    EXPECT_EQ(stored[1].hostname, "nas.local");
    EXPECT_EQ(stored[3].ip, "10.0.0.9");
    EXPECT_EQ(snapshot_recent_ranges(*m_state), std::vector<std::string>{"10.0.0.1-10.0.0.12"});
    EXPECT_FALSE(task_slot_running(m_state->probe_slot));
    EXPECT_EQ(m_state->probe_phase.load(), 0U);
}

// The reverse name's report and the MAC's are made in parallel: however
// late the first of them reaches the page, the last report of the host holds
// both.
TEST_F(ProbeScanTest, ALateNameReportIsNotTheLastWordOnTheHost) {
    small_lan(*m_net);
    m_app.hold_name_report = true;
    // The MAC is read only once the name report (without it) is under way,
    // however the machine's load orders the two.
    m_net->neighbors_ready = [this] { return !m_app.hold_name_report.load(); };
    scan(args("10.0.0.1-10.0.0.12"));
    EXPECT_FALSE(m_app.hold_name_report) << "the name report was never made";
    const auto host = last_hosts().at("10.0.0.1");
    EXPECT_EQ(host["hostname"], "router.lan");
    EXPECT_EQ(host["mac"], "00:1e:65:00:00:01");
}

TEST_F(ProbeScanTest, ProgressOfBothPhases) {
    small_lan(*m_net);
    auto a = args("10.0.0.1-10.0.0.5", "tcp");  // no browse
    a.scan_ports = true;
    a.custom_ports = "22";
    scan(a);
    std::vector<std::uint32_t> sweep, sweep_percent, ports, ports_percent;
    for (const auto& e : events_named(probe_progress_event)) {
        if (e.payload["phase"] == 1) {
            sweep.push_back(e.payload["current"]);
            sweep_percent.push_back(e.payload["percent"]);
            EXPECT_EQ(e.payload["total"], 5);
        } else {
            ports.push_back(e.payload["current"]);
            ports_percent.push_back(e.payload["percent"]);
            EXPECT_EQ(e.payload["total"], 3);
        }
    }
    EXPECT_EQ(sweep, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(sweep_percent, (std::vector<std::uint32_t>{20, 40, 60, 80, 100}));
    EXPECT_EQ(ports, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(ports_percent, (std::vector<std::uint32_t>{33, 66, 100}));
}

TEST_F(ProbeScanTest, NoPortsNoPhaseTwoAndNothingAnswering) {
    // Nobody answers and the table holds nothing of the range.
    m_net->neighbors[addr("10.0.0.200")] = {"00:16:3e:00:00:c8"};
    scan(args("10.0.0.1-10.0.0.4", "tcp"));
    EXPECT_TRUE(events_named(probe_host_event).empty());
    const auto progress = events_named(probe_progress_event);
    ASSERT_EQ(progress.size(), 4U);
    EXPECT_EQ(progress.back().payload["percent"], 100);
    for (const auto& e : progress) EXPECT_EQ(e.payload["phase"], 1);
    EXPECT_EQ(events().back().payload["cancelled"], false);
    EXPECT_EQ(snapshot_recent_ranges(*m_state), std::vector<std::string>{"10.0.0.1-10.0.0.4"});
}

TEST_F(ProbeScanTest, EmptyListRangeStoresTrimmedRecentAndEmptiesHosts) {
    HostRecord old;
    old.ip = "10.9.9.9";
    m_state->scan_hosts.replace({old});
    scan(args(" , ", "auto"));
    EXPECT_TRUE(events_named(probe_progress_event).empty());
    EXPECT_EQ(events().back().payload["cancelled"], false);
    EXPECT_TRUE(snapshot_scan_hosts(*m_state).empty());
    EXPECT_EQ(snapshot_recent_ranges(*m_state), std::vector<std::string>{","});
}

TEST_F(ProbeScanTest, IcmpModeFillsMacsButAddsNoNeighbourOnlyHosts) {
    small_lan(*m_net);
    auto a = args("10.0.0.1-10.0.0.12", "icmp");
    scan(a);
    const auto hosts = last_hosts();
    // .2 answers TCP only; .9 is only in the table.
    EXPECT_EQ(hosts.size(), 2U);
    EXPECT_TRUE(hosts.contains("10.0.0.1"));
    EXPECT_TRUE(hosts.contains("10.0.0.3"));
    EXPECT_EQ(hosts.at("10.0.0.1")["vendor"], "Intel");
    EXPECT_EQ(m_net->connects(), 0);  // no TCP in the ICMP-only sweep
}

TEST_F(ProbeScanTest, UnconfirmedEntriesGiveMacsToAnsweringHostsButNoHostsOfTheirOwn) {
    // A rescan within a minute: the kernel holds the earlier scan's entries
    // as STALE, and the sweep turns those it reaches into DELAY or PROBE.
    m_net->hosts["10.0.0.1"] = answering(true, Kind::Refused);
    m_net->hosts["10.0.0.3"] = answering(true, Kind::Failed);
    m_net->neighbors[addr("10.0.0.1")] = {"00:1e:65:00:00:01", false};  // Intel
    m_net->neighbors[addr("10.0.0.3")] = {"52:54:00:12:34:56", false};  // QEMU
    m_net->neighbors[addr("10.0.0.5")] = {"00:16:3e:00:00:05", false};  // left a minute ago
    for (const char* method : {"auto", "icmp", "arp"}) {
        m_app.clear_events();
        scan(args("10.0.0.1-10.0.0.8", method));
        const auto hosts = last_hosts();
        if (std::string_view(method) == "arp") {
            EXPECT_TRUE(hosts.empty()) << method;  // nothing confirms that anyone is there
            continue;
        }
        ASSERT_EQ(hosts.size(), 2U) << method;
        EXPECT_EQ(hosts.at("10.0.0.1")["mac"], "00:1e:65:00:00:01") << method;
        EXPECT_EQ(hosts.at("10.0.0.1")["vendor"], "Intel") << method;
        EXPECT_EQ(hosts.at("10.0.0.3")["mac"], "52:54:00:12:34:56") << method;
        EXPECT_EQ(hosts.at("10.0.0.3")["vendor"], "QEMU") << method;
        // The stored result keeps them, so the next scan's session has them too.
        const auto stored = snapshot_scan_hosts(*m_state);
        ASSERT_EQ(stored.size(), 2U) << method;
        EXPECT_EQ(stored[0].mac, std::optional<std::string>("00:1e:65:00:00:01")) << method;
    }
}

TEST_F(ProbeScanTest, ArpModeTakesHostsFromTheTableOnly) {
    small_lan(*m_net);
    auto a = args("10.0.0.1-10.0.0.12", "arp");
    a.scan_ports = true;
    a.custom_ports = "22";
    scan(a);
    const auto all = events();
    EXPECT_TRUE(std::none_of(all.begin(), all.end(),
                             [](const Event& e) { return e.name == probe_progress_event && e.payload["phase"] == 1; }));
    const auto hosts = last_hosts();
    EXPECT_EQ(hosts.size(), 2U);  // .1 and .9; .200 is outside the range
    for (const auto& e : events_named(probe_host_event)) EXPECT_FALSE(e.payload["host"]["mac"].is_null());
    // Found hosts still get their ports scanned and their names looked up.
    EXPECT_EQ(events_named(probe_ports_event).size(), 2U);
    EXPECT_EQ(hosts.at("10.0.0.1")["hostname"], "router.lan");
}

TEST_F(ProbeScanTest, MdnsModeKeepsInRangeHostsAndScansNoPorts) {
    small_lan(*m_net);
    auto a = args("10.0.0.1-10.0.0.12", "mdns");
    a.scan_ports = true;
    a.custom_ports = "22";
    scan(a);
    const auto hosts = last_hosts();
    ASSERT_EQ(hosts.size(), 1U);
    EXPECT_EQ(hosts.at("10.0.0.2")["hostname"], "nas.local");
    EXPECT_TRUE(hosts.at("10.0.0.2")["mac"].is_null());
    EXPECT_TRUE(events_named(probe_ports_event).empty());
    EXPECT_TRUE(events_named(probe_progress_event).empty());
    EXPECT_EQ(m_net->connects(), 0);
    EXPECT_EQ(snapshot_scan_hosts(*m_state).size(), 1U);
}

TEST_F(ProbeScanTest, ConnectionsNeverExceedThePermits) {
    for (int i = 1; i <= 40; ++i) {
        m_net->hosts["10.0.1." + std::to_string(i)] = answering(true, Kind::Refused, {1, 2, 3});
    }
    for (const std::uint32_t concurrency : {0U, 3U}) {
        m_app.clear_events();
        auto a = args("10.0.1.1-10.0.1.40", "tcp");
        a.scan_ports = true;
        a.custom_ports = "1-6";
        a.concurrency = concurrency;
        scan(a);
        EXPECT_EQ(events_named(probe_ports_event).size(), 40U) << concurrency;
        EXPECT_LE(m_net->max_in_flight(), static_cast<int>(connection_permits(concurrency))) << concurrency;
        EXPECT_GE(m_net->max_in_flight(), 1);
    }
}

TEST_F(ProbeScanTest, RefusedArgumentsReportErrorThenDone) {
    struct Row {
        ProbeStartArgs scan_args;
        std::string message;
        bool has_code;
    };
    auto public_range = args("8.8.8.0/30");
    auto bad_ports = args("10.0.0.1");
    bad_ports.scan_ports = true;
    bad_ports.custom_ports = std::nullopt;
    const std::vector<Row> rows = {
        {args("10.0.0.0/8"), "range too large (max 1024 hosts)", false},
        {public_range, "public_range_requires_confirm", true},
        {bad_ports, "custom_ports_required", false},
    };
    for (const auto& row : rows) {
        m_app.clear_events();
        const auto id = scan(row.scan_args);
        const auto all = events();
        ASSERT_EQ(all.size(), 2U) << row.message;
        EXPECT_EQ(all[0].name, probe_error_event);
        EXPECT_EQ(all[0].payload["message"], row.message);
        EXPECT_EQ(all[0].payload.contains("code"), row.has_code);
        if (row.has_code) {
            EXPECT_EQ(all[0].payload["code"], "public_range");
        }
        EXPECT_EQ(all[1].name, probe_done_event);
        EXPECT_EQ(all[1].payload, task_done_payload(TaskKind::Probe, id, true));
        EXPECT_FALSE(task_slot_running(m_state->probe_slot));
    }
    EXPECT_TRUE(snapshot_recent_ranges(*m_state).empty());
}

TEST_F(ProbeScanTest, RefusalAfterTheSlotWasTakenEmitsNoDone) {
    const auto generation = try_start(m_state->probe_slot, m_state->task_notify, "busy");
    cancel_task_slot(m_state->probe_slot, m_state->task_notify);
    testing::run_task(m_runtime, run_probe(args(""), "probe-1", m_state, m_app, *generation, m_net->network()));
    const auto all = events();
    ASSERT_EQ(all.size(), 1U);
    EXPECT_EQ(all[0].name, probe_error_event);
}

// Starts a scan in the background; the test stops it.
class ProbeStopTest : public ProbeScanTest {
protected:
    std::string start(ProbeStartArgs scan_args) {
        const auto generation = try_start(m_state->probe_slot, m_state->task_notify, "busy");
        EXPECT_TRUE(generation);
        auto id = task_id(TaskKind::Probe, *generation);
        runtime::spawn(m_runtime.executor(),
                       run_probe(std::move(scan_args), id, m_state, m_app, *generation, m_net->network()));
        return id;
    }
    void stop_and_expect_quiet_end() {
        const auto stopped_at = Clock::now();
        cancel_task_slot(m_state->probe_slot, m_state->task_notify);
        ASSERT_TRUE(m_app.wait_for_events(probe_done_event, 1, std::chrono::milliseconds(scan_limit)));
        // A stop reaches hanging probes at once, not after their 10 s.
        EXPECT_LT(Clock::now() - stopped_at, 2s);
        const auto count = m_app.events().size();
        std::this_thread::sleep_for(quiet_after_done);
        const auto all = events();
        EXPECT_EQ(all.size(), count) << "events after probe:done";
        EXPECT_EQ(all.back().name, probe_done_event);
        EXPECT_EQ(all.back().payload["cancelled"], true);
    }
};

TEST_F(ProbeStopTest, StopDuringTheSweepStoresNothing) {
    HostRecord previous;
    previous.ip = "10.0.0.250";
    m_state->scan_hosts.replace({previous});
    small_lan(*m_net);
    m_net->hosts["10.0.0.5"] = hanging();
    start(args("10.0.0.1-10.0.0.12", "tcp"));
    // The other addresses are done; only .5 is still in the race.
    ASSERT_TRUE(m_app.wait_for_events(probe_progress_event, 11, 5000ms));
    stop_and_expect_quiet_end();
    EXPECT_EQ(snapshot_scan_hosts(*m_state), std::vector<HostRecord>{previous});
    EXPECT_TRUE(snapshot_recent_ranges(*m_state).empty());
    EXPECT_TRUE(events_named(probe_ports_event).empty());
}

TEST_F(ProbeStopTest, StopDuringPortScansEndsThemAllAtOnce) {
    // Both hosts answer the sweep at once; every port connect then hangs.
    m_net->hosts["10.0.0.1"] = slow_ports();
    m_net->hosts["10.0.0.2"] = slow_ports();
    auto a = args("10.0.0.1-10.0.0.3", "tcp");
    a.scan_ports = true;
    a.custom_ports = "1000-1100";
    start(a);
    // Both found, and their port scans hold every permit. (The sweep of .3
    // shares the permits: when it asks for one after them it waits behind
    // the scans, so its progress is not waited for here.)
    ASSERT_TRUE(m_app.wait_for_events(probe_host_event, 2, 5000ms));
    ASSERT_TRUE(testing::eventually([&] { return m_net->connects() >= 16; }));
    EXPECT_GE(events_named(probe_progress_event).size(), 2U);
    stop_and_expect_quiet_end();
    EXPECT_TRUE(events_named(probe_ports_event).empty());
    EXPECT_TRUE(snapshot_recent_ranges(*m_state).empty());
}

TEST_F(ProbeStopTest, AStopReachesEveryPortAttemptThroughTheScanAtOnce) {
    // The hosts' own scans do not wait for a stop; the scan task does, once,
    // and aborts them. Every connect hangs, so only that abort ends them.
    constexpr int permits = 4;
    m_net->hosts["10.0.0.1"] = slow_ports();
    m_net->hosts["10.0.0.2"] = slow_ports();
    auto a = args("10.0.0.1-10.0.0.2", "icmp");
    a.scan_ports = true;
    a.custom_ports = "1-500";
    a.concurrency = permits;
    a.timeout_ms = 60'000;
    HostRecord previous;
    previous.ip = "10.0.0.250";
    m_state->scan_hosts.replace({previous});
    start(a);
    // Waits for the connects, not for any `permits` attempts in flight: the
    // second host's echo may still hold a permit when the first host's port
    // scan has taken the others.
    ASSERT_TRUE(testing::eventually([&] { return m_net->connects() >= permits; }));
    const int started = m_net->connects();
    EXPECT_EQ(started, permits) << "one attempt per permit";
    EXPECT_EQ(m_net->in_flight(), permits) << "every permit holds a hanging connect";
    stop_and_expect_quiet_end();
    EXPECT_EQ(m_net->in_flight(), 0) << "no connect outlived the scan";
    EXPECT_EQ(m_net->connects(), started) << "nothing started after the stop";
    EXPECT_TRUE(events_named(probe_ports_event).empty());
    EXPECT_EQ(snapshot_scan_hosts(*m_state), std::vector<HostRecord>{previous});
}

TEST_F(ProbeStopTest, ANewScanAfterAStopKeepsItsOwnResults) {
    small_lan(*m_net);
    m_net->hosts["10.0.0.5"] = hanging();
    start(args("10.0.0.1-10.0.0.12", "tcp"));
    ASSERT_TRUE(m_app.wait_for_events(probe_progress_event, 1, 5000ms));
    cancel_task_slot(m_state->probe_slot, m_state->task_notify);
    const auto second = scan(args("10.0.0.1-10.0.0.3", "tcp"));
    ASSERT_TRUE(m_app.wait_for_events(probe_done_event, 2, 5000ms));
    for (const auto& e : events_named(probe_done_event)) {
        EXPECT_EQ(e.payload["cancelled"], e.payload["taskId"] != second) << e.payload.dump();
    }
    EXPECT_EQ(snapshot_recent_ranges(*m_state), std::vector<std::string>{"10.0.0.1-10.0.0.3"});
    EXPECT_EQ(snapshot_scan_hosts(*m_state).size(), 3U);
}

// ------------------------------------------------------------------ the command

class ProbeStartCommandTest : public ProbeScanTest {
protected:
    Answer start(Json scan_args) {
        Json body = Json::object();
        body["args"] = std::move(scan_args);
        Request request{"probe_start", std::move(body), nullptr};
        return testing::run_task(m_runtime, commands::probe_start(m_app, request, m_net->network()));
    }
    static Json lan_args(std::string range) {
        return Json::parse(R"({"range":")" + range +
                           R"(","scanPorts":false,"portPreset":"common","timeoutMs":200,"discoveryMethod":"tcp"})");
    }
};

TEST_F(ProbeStartCommandTest, AnswersTheTaskIdAndRunsTheScan) {
    small_lan(*m_net);
    const auto answer = start(lan_args("10.0.0.1-10.0.0.3"));
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto id = task_id(TaskKind::Probe, m_state->probe_slot.generation());
    EXPECT_EQ(answer.text, "\"" + id + "\"");
    ASSERT_TRUE(m_app.wait_for_events(probe_done_event, 1, 5000ms));
    EXPECT_EQ(events().back().payload, task_done_payload(TaskKind::Probe, id, false));
}

TEST_F(ProbeStartCommandTest, RefusesWithoutStartingATask) {
    struct Row {
        Json scan_args;
        std::string text;
    };
    auto custom = lan_args("10.0.0.1");
    custom["scanPorts"] = true;
    custom["portPreset"] = "custom";
    custom["customPorts"] = "abc";
    const std::vector<Row> rows = {
        {lan_args("8.8.8.8"), "public_range"},
        {lan_args("10.0.0.1-10.0.0"), ""},  // the grammar's own text, checked below
        {custom, "invalid port: abc"},
    };
    for (const auto& row : rows) {
        const auto answer = start(row.scan_args);
        EXPECT_FALSE(answer.ok);
        if (!row.text.empty()) {
            EXPECT_EQ(answer.text, row.text);
        }
        EXPECT_FALSE(task_slot_running(m_state->probe_slot));
    }
    EXPECT_EQ(m_state->probe_slot.generation(), 0U);
    EXPECT_TRUE(m_app.events().empty());
    const auto missing = start(Json::object());
    EXPECT_FALSE(missing.ok);
}

TEST_F(ProbeStartCommandTest, ASecondStartWhileOneRunsIsBusy) {
    m_net->hosts["10.0.0.5"] = hanging();
    const auto first = start(lan_args("10.0.0.5"));
    ASSERT_TRUE(first.ok);
    const auto second = start(lan_args("10.0.0.1"));
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.text, "probe already running");
    EXPECT_TRUE(task_slot_running(m_state->probe_slot));
    cancel_task_slot(m_state->probe_slot, m_state->task_notify);
    ASSERT_TRUE(m_app.wait_for_events(probe_done_event, 1, 5000ms));
    EXPECT_EQ(events_named(probe_done_event).front().payload["taskId"], "probe-1");
}

}  // namespace
}  // namespace quorvel
