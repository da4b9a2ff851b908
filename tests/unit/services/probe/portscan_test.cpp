// The port scan of one host against a fake connector (no sockets), and once
// against real listeners on 127.0.0.1. Nothing here leaves loopback.
#include "services/probe/portscan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/decode.hpp"
#include "base/record.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/spawn.hpp"
#include "services/probe/scan_input.hpp"
#include "state/task_slot.hpp"
#include "support/fake_shell.hpp"
#include "support/loopback.hpp"
#include "support/waiting.hpp"

using namespace quorvel::probe;

namespace quorvel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = network::ConnectOutcome::Kind;

constexpr std::size_t test_workers = 4;
constexpr auto attempt_timeout = 200ms;
constexpr auto hang = 10s;              // a connect that only a stop ends in time
constexpr auto hang_timeout = 20s;      // the attempt timeout of the stop tests
constexpr auto at_once = 1s;            // "promptly", with room for the sanitizers
constexpr auto slot_stop_timeout = 2s;  // the attempt timeout of a stop through the slot alone
constexpr auto latency_slack = 1000ms;  // how late a fake connect may end under load

// ------------------------------------------------------------------ pure

TEST(PortScanServiceNames, KnownPortsAndUnknownOnes) {
    struct Row {
        std::uint16_t port;
        std::optional<std::string_view> name;
    };
    const std::vector<Row> rows = {
        {21, "FTP"},        {22, "SSH"},
        {80, "HTTP"},       {443, "HTTPS"},
        {3389, "RDP"},      {8443, "HTTPS-Alt"},
        {27017, "MongoDB"},  // the last row
        {0, std::nullopt},     {20, std::nullopt},
        {135, std::nullopt},   // in the default preset, yet unnamed
        {8888, std::nullopt},  {65535, std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(service_name(row.port), row.name) << row.port;
    // The lookup relies on the order; every row must be found through it.
    for (std::size_t i = 1; i < SERVICE_NAMES.size(); ++i) EXPECT_LT(SERVICE_NAMES[i - 1].port, SERVICE_NAMES[i].port);
    for (const auto& row : SERVICE_NAMES) EXPECT_EQ(service_name(row.port), row.name) << row.port;
}

TEST(PortScanLatency, WholeMillisecondsTruncated) {
    struct Row {
        Clock::duration elapsed;
        std::uint32_t expected;
    };
    const std::vector<Row> rows = {
        {std::chrono::microseconds(700), 0},
        {std::chrono::microseconds(12900), 12},
        {1s + 5ms + std::chrono::microseconds(999), 1005},
        {Clock::duration::zero(), 0},
        {-3ms, 0},  // a clock that stepped back must not wrap around
        {std::chrono::hours(24 * 60), 4294967295U},  // past the 32-bit range
    };
    for (const auto& row : rows) EXPECT_EQ(whole_milliseconds(row.elapsed), row.expected) << row.elapsed.count();
}

TEST(PortScanPayload, RecordFormWithNullForUnnamedPortsAndAnEmptyList) {
    const std::vector<OpenPort> open = {make_open_port(22, std::chrono::microseconds(12900)),
                                        make_open_port(8888, std::chrono::microseconds(700))};
    EXPECT_EQ(probe_ports_payload("probe-3", "10.0.0.5", open), Json::parse(R"({
        "taskId": "probe-3", "ip": "10.0.0.5",
        "openPorts": [{"port": 22, "state": "open", "protocol": "SSH", "latencyMs": 12},
                      {"port": 8888, "state": "open", "protocol": null, "latencyMs": 0}]})"));
    // No open port is an empty list, not null.
    EXPECT_EQ(probe_ports_payload("probe-3", "::1", {}),
              Json::parse(R"({"taskId": "probe-3", "ip": "::1", "openPorts": []})"));
}

TEST(PortScanStore, ReplacesOnlyTheRecordWithTheSameText) {
    const std::vector<OpenPort> open = {make_open_port(80, 3ms)};
    std::vector<HostRecord> hosts(2);
    hosts[0].ip = "10.0.0.50";
    hosts[1].ip = "10.0.0.5";
    hosts[1].open_ports = {make_open_port(22, 1ms), make_open_port(23, 1ms)};
    EXPECT_TRUE(store_open_ports(hosts, "10.0.0.5", open));
    EXPECT_EQ(hosts[1].open_ports, open);
    EXPECT_TRUE(hosts[0].open_ports.empty());  // a prefix of the text is no match
    const auto before = hosts;
    EXPECT_FALSE(store_open_ports(hosts, "10.0.0.", open));
    EXPECT_EQ(hosts, before);
}

// ------------------------------------------------------------------ fake network

struct Plan {
    Kind kind = Kind::Refused;
    Clock::duration delay = Clock::duration::zero();  // past the timeout: Failed at the timeout
};

struct FakeNetwork {
    std::map<std::uint16_t, Plan> plans;  // set before the scan, read-only while it runs
    std::shared_ptr<runtime::Semaphore> watched;  // its queue is sampled at each connect

    std::atomic<int> in_flight{0};
    std::atomic<int> max_in_flight{0};
    std::atomic<int> cancelled{0};
    std::atomic<std::size_t> max_waiting{0};

    std::mutex mutex;
    std::vector<std::uint16_t> called;  // under `mutex`

    [[nodiscard]] Plan plan_for(std::uint16_t port) const {
        const auto found = plans.find(port);
        return found == plans.end() ? Plan{} : found->second;
    }
    std::vector<std::uint16_t> calls() {
        const std::scoped_lock lock(mutex);
        return called;
    }
};

template <typename T>
void raise_to(std::atomic<T>& most, T value) {
    T seen = most.load();
    while (value > seen && !most.compare_exchange_weak(seen, value)) {
    }
}

struct InFlight {
    FakeNetwork& net;
    InFlight(FakeNetwork& fake, std::uint16_t port) : net(fake) {
        raise_to(net.max_in_flight, ++net.in_flight);
        if (net.watched) raise_to(net.max_waiting, net.watched->waiting());
        const std::scoped_lock lock(net.mutex);
        net.called.push_back(port);
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    ~InFlight() { --net.in_flight; }
};

asio::awaitable<network::ConnectOutcome> fake_connect(std::shared_ptr<FakeNetwork> net, std::uint16_t port,
                                                      Clock::duration timeout) {
    const InFlight counting(*net, port);
    const auto plan = net->plan_for(port);
    const auto wait = std::min(plan.delay, timeout);
    if (wait > Clock::duration::zero()) {
        asio::steady_timer timer(co_await asio::this_coro::executor, wait);
        const auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (error) {
            ++net->cancelled;
            co_return network::ConnectOutcome::failed();
        }
    }
    if (plan.delay > timeout) co_return network::ConnectOutcome::failed();
    switch (plan.kind) {
        case Kind::Connected: co_return network::ConnectOutcome::connected(99999.0);  // ignored by the scan
        case Kind::Refused: co_return network::ConnectOutcome::refused();
        case Kind::Failed: break;
    }
    co_return network::ConnectOutcome::failed();
}

PortConnector fake_connector(const std::shared_ptr<FakeNetwork>& net) {
    return [net](std::string /*address*/, std::uint16_t port, Clock::duration timeout) {
        return fake_connect(net, port, timeout);
    };
}

// ------------------------------------------------------------------ harness

// Sends how many fake connects were still running when the scan's frame
// went, however the scan ended.
struct ReportOnExit {
    std::shared_ptr<FakeNetwork> net;
    runtime::OneshotSender<int> out;
    ~ReportOnExit() { out.send(net ? net->in_flight.load() : 0); }
};

struct ScanJob {
    std::string address;
    std::vector<std::uint16_t> ports;
    Clock::duration timeout = attempt_timeout;
};

asio::awaitable<void> scan_and_report(shell::AppHandle& app, ScanJob job, std::shared_ptr<AppState> state,
                                      std::shared_ptr<runtime::Semaphore> connections,
                                      std::shared_ptr<LiveHosts> live, std::uint64_t generation,
                                      PortConnector connect, std::shared_ptr<FakeNetwork> net,
                                      runtime::OneshotSender<int> done) {
    const ReportOnExit report{std::move(net), std::move(done)};
    auto scan = scan_host_ports(app, std::move(job.address), std::move(job.ports), "probe-7", job.timeout,
                                std::move(state), std::move(connections), std::move(live), generation,
                                std::move(connect));
    co_await std::move(scan);
}

class PortScanBed : public ::testing::Test {
protected:
    void SetUp() override {
        auto claimed = try_start(state->probe_slot, state->task_notify, "probe already running");
        ASSERT_TRUE(claimed);
        generation = *claimed;
    }

    void add_host(const std::string& ip, std::vector<OpenPort> open_ports = {}) {
        HostRecord host;
        host.ip = ip;
        host.status = "online";
        host.open_ports = std::move(open_ports);
        live->with([&host](std::vector<HostRecord>& hosts) { hosts.push_back(host); });
    }

    [[nodiscard]] std::vector<OpenPort> stored(const std::string& ip) const {
        for (const auto& host : live->snapshot()) {
            if (host.ip == ip) return host.open_ports;
        }
        ADD_FAILURE() << "no record for " << ip;
        return {};
    }

    runtime::OneshotReceiver<int> start(ScanJob job, const std::shared_ptr<runtime::Semaphore>& connections,
                                        PortConnector connect, const std::shared_ptr<FakeNetwork>& net,
                                        asio::cancellation_slot slot = {}) {
        auto [done, result] = runtime::make_oneshot<int>();
        auto task = scan_and_report(app, std::move(job), state, connections, live, generation, std::move(connect),
                                    net, std::move(done));
        if (slot.is_connected()) {
            runtime::spawn(rt.executor(), std::move(task), slot);
        } else {
            runtime::spawn(rt.executor(), std::move(task));
        }
        return std::move(result);
    }

    std::vector<Json> port_events() const {
        std::vector<Json> payloads;
        for (const auto& event : app.events_named(probe_ports_event)) payloads.push_back(Json::parse(event.payload_json));
        return payloads;
    }

    enum class StopBy { Slot, Abort };

    // A long port list whose connects hang: the scan holds exactly one
    // attempt per permit, and a stop ends it (an abort at once, a stop of the
    // slot once the attempts under way time out) with every attempt ended,
    // none started after the stop, nothing reported and the record
    // untouched, though two open ports were found already.
    void stop_mid_scan(StopBy how) {
        constexpr std::size_t permits = 3;
        constexpr std::uint16_t last_port = 1024;
        constexpr std::size_t found_at_once = 2;
        auto connections = std::make_shared<runtime::Semaphore>(permits);
        auto net = std::make_shared<FakeNetwork>();
        std::vector<std::uint16_t> ports;
        for (std::uint16_t port = 1; port <= last_port; ++port) {
            ports.push_back(port);
            net->plans[port] = Plan{Kind::Connected, port <= found_at_once ? Clock::duration::zero() : hang};
        }
        const std::vector<OpenPort> before = {make_open_port(9, 1ms)};
        add_host("10.0.0.5", before);
        asio::cancellation_signal abort_scan;
        // Stopped through the slot alone, the attempts under way end by their
        // own timeout (the scan task's abort is what cuts them short).
        const auto timeout = how == StopBy::Abort ? hang_timeout : slot_stop_timeout;
        auto done = start({"10.0.0.5", ports, timeout}, connections, fake_connector(net), net,
                          how == StopBy::Abort ? abort_scan.slot() : asio::cancellation_slot{});

        ASSERT_TRUE(testing::eventually([&] { return net->in_flight.load() == static_cast<int>(permits); }));
        EXPECT_EQ(net->calls().size(), found_at_once + permits);
        // Only the host's loop waits for a permit, not a thousand parked attempts.
        EXPECT_EQ(connections->waiting(), 1U);

        const auto stop_at = Clock::now();
        if (how == StopBy::Slot) {
            cancel_task_slot(state->probe_slot, state->task_notify);
        } else {
            abort_scan.emit(asio::cancellation_type::terminal);
        }
        EXPECT_EQ(testing::await_result(done), 0);  // no connect outlived the scan
        if (how == StopBy::Abort) {
            EXPECT_LT(Clock::now() - stop_at, at_once);
            EXPECT_EQ(net->cancelled.load(), static_cast<int>(permits));
        } else {
            EXPECT_EQ(net->cancelled.load(), 0) << "the attempts under way ran to their timeout";
        }
        EXPECT_EQ(net->calls().size(), found_at_once + permits);  // nothing started after the stop
        EXPECT_TRUE(port_events().empty());
        EXPECT_EQ(stored("10.0.0.5"), before);
        EXPECT_EQ(connections->available(), permits);
    }

    // The same over the real network, against a loopback port that never
    // answers: once every permit is held by a connect under way, a stop
    // ends the scan (an abort at once, a stop of the slot once those
    // connects time out; a scan that went on through its 64 ports would
    // take a minute) with nothing reported, the record untouched and every
    // permit back.
    void stop_real_scan_mid_way(StopBy how) {
        constexpr std::size_t permits = 3;
        constexpr std::size_t port_count = 64;
        constexpr auto scan_end_limit = 10s;
        testing::SilentPort silent;
        auto connections = std::make_shared<runtime::Semaphore>(permits);
        const std::vector<OpenPort> before = {make_open_port(9, 1ms)};
        add_host("127.0.0.1", before);
        asio::cancellation_signal abort_scan;
        const auto timeout = how == StopBy::Abort ? hang_timeout : slot_stop_timeout;
        auto done = start({"127.0.0.1", std::vector<std::uint16_t>(port_count, silent.port()), timeout}, connections,
                          PortConnector::real_network(), nullptr,
                          how == StopBy::Abort ? abort_scan.slot() : asio::cancellation_slot{});

        ASSERT_TRUE(testing::eventually([&] { return connections->available() == 0 && connections->waiting() == 1; }));
        if (how == StopBy::Slot) {
            cancel_task_slot(state->probe_slot, state->task_notify);
        } else {
            abort_scan.emit(asio::cancellation_type::terminal);
        }
        static_cast<void>(testing::await_result(done, scan_end_limit));
        EXPECT_TRUE(port_events().empty());
        EXPECT_EQ(stored("127.0.0.1"), before);
        EXPECT_EQ(connections->available(), permits);
    }

    // Declared before the runtime, so they outlive its threads.
    shell::FakeAppHandle app;
    std::shared_ptr<AppState> state = std::make_shared<AppState>(SecretKey{});
    std::shared_ptr<LiveHosts> live = std::make_shared<LiveHosts>();
    std::uint64_t generation = 0;
    runtime::Runtime rt{test_workers};
};

std::vector<std::uint16_t> ports_of(const std::vector<OpenPort>& open) {
    std::vector<std::uint16_t> ports;
    for (const auto& port : open) ports.push_back(port.port);
    return ports;
}

std::vector<OpenPort> open_ports_of(const Json& payload) {
    auto decoded = decode_value<std::vector<OpenPort>>(payload.at("openPorts"));
    EXPECT_TRUE(decoded) << payload.dump();
    return decoded ? *decoded : std::vector<OpenPort>{};
}

// ------------------------------------------------------------------ the scan

TEST_F(PortScanBed, ReportsExactlyTheOpenPortsSortedWithTheirLatencies) {
    auto net = std::make_shared<FakeNetwork>();
    net->plans = {
        {22, {Kind::Connected, 60ms}},  // finishes after 443 and 80
        {80, {Kind::Connected, 20ms}},
        {443, {Kind::Connected, 0ms}},
        {8888, {Kind::Connected, 0ms}},  // open but unnamed
        {23, {Kind::Refused, 0ms}},
        {3389, {Kind::Failed, 0ms}},
        {5900, {Kind::Connected, hang}},  // filtered: the timeout ends it, not open
    };
    add_host("10.0.0.50");
    add_host("10.0.0.5", {make_open_port(1, 1ms)});  // replaced by the scan
    const std::vector<std::uint16_t> ports(COMMON_PORTS.begin(), COMMON_PORTS.end());
    auto connections = std::make_shared<runtime::Semaphore>(4);

    auto done = start({"10.0.0.5", ports}, connections, fake_connector(net), net);
    EXPECT_EQ(testing::await_result(done), 0);

    auto called = net->calls();
    std::sort(called.begin(), called.end());
    EXPECT_EQ(called, ports);  // every port once

    const auto events = port_events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].at("taskId"), "probe-7");
    EXPECT_EQ(events[0].at("ip"), "10.0.0.5");
    const auto reported = open_ports_of(events[0]);
    ASSERT_EQ(ports_of(reported), (std::vector<std::uint16_t>{22, 80, 443, 8888}));
    const std::vector<std::optional<std::string>> protocols = {"SSH", "HTTP", "HTTPS", std::nullopt};
    const std::vector<std::uint32_t> least_latency = {60, 20, 0, 0};
    for (std::size_t i = 0; i < reported.size(); ++i) {
        EXPECT_EQ(reported[i].state, "open");
        EXPECT_EQ(reported[i].protocol, protocols[i]) << reported[i].port;
        ASSERT_TRUE(reported[i].latency_ms) << reported[i].port;
        EXPECT_GE(*reported[i].latency_ms, least_latency[i]) << reported[i].port;
        EXPECT_LT(*reported[i].latency_ms, least_latency[i] + whole_milliseconds(latency_slack)) << reported[i].port;
    }
    EXPECT_EQ(stored("10.0.0.5"), reported);
    EXPECT_TRUE(stored("10.0.0.50").empty());
    EXPECT_EQ(connections->available(), 4U);  // every permit came back
}

TEST_F(PortScanBed, NoOpenPortIsStillReportedAndStored) {
    auto net = std::make_shared<FakeNetwork>();  // every port refused
    add_host("10.0.0.5", {make_open_port(22, 1ms)});
    auto connections = std::make_shared<runtime::Semaphore>(2);
    auto done = start({"10.0.0.5", {21, 22, 23}}, connections, fake_connector(net), net);
    testing::await_result(done);

    const auto events = port_events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].at("openPorts"), Json::array());
    EXPECT_TRUE(stored("10.0.0.5").empty());
}

TEST_F(PortScanBed, AHostMissingFromTheLiveListStillGetsItsEvent) {
    auto net = std::make_shared<FakeNetwork>();
    net->plans = {{80, {Kind::Connected, 0ms}}};
    add_host("10.0.0.6");
    auto done = start({"10.0.0.5", {80}}, std::make_shared<runtime::Semaphore>(1), fake_connector(net), net);
    testing::await_result(done);

    const auto events = port_events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(ports_of(open_ports_of(events[0])), std::vector<std::uint16_t>{80});
    EXPECT_TRUE(stored("10.0.0.6").empty());
}

TEST_F(PortScanBed, AScanStoppedBeforeItStartsDoesNothing) {
    auto net = std::make_shared<FakeNetwork>();
    net->plans = {{80, {Kind::Connected, 0ms}}};
    add_host("10.0.0.5", {make_open_port(1, 1ms)});
    cancel_task_slot(state->probe_slot, state->task_notify);
    auto done = start({"10.0.0.5", {80, 443}}, std::make_shared<runtime::Semaphore>(2), fake_connector(net), net);
    testing::await_result(done);

    EXPECT_TRUE(net->calls().empty());
    EXPECT_TRUE(port_events().empty());
    EXPECT_EQ(stored("10.0.0.5"), std::vector<OpenPort>{make_open_port(1, 1ms)});
}

TEST_F(PortScanBed, HostsSharingASemaphoreNeverExceedItsPermits) {
    constexpr std::size_t permits = 4;
    constexpr int hosts = 3;
    constexpr std::uint16_t ports_per_host = 40;
    auto connections = std::make_shared<runtime::Semaphore>(permits);
    auto net = std::make_shared<FakeNetwork>();
    net->watched = connections;
    std::vector<std::uint16_t> ports;
    for (std::uint16_t port = 1; port <= ports_per_host; ++port) {
        ports.push_back(port);
        net->plans[port] = Plan{port % 7 == 0 ? Kind::Connected : Kind::Refused, 3ms};
    }
    std::vector<runtime::OneshotReceiver<int>> done;
    for (int host = 0; host < hosts; ++host) {
        const auto ip = "10.0.0." + std::to_string(host + 1);
        add_host(ip);
        done.push_back(start({ip, ports}, connections, fake_connector(net), net));
    }
    for (auto& each : done) testing::await_result(each);

    EXPECT_EQ(net->calls().size(), static_cast<std::size_t>(hosts) * ports_per_host);
    EXPECT_LE(net->max_in_flight.load(), static_cast<int>(permits));
    EXPECT_EQ(net->max_in_flight.load(), static_cast<int>(permits));  // the bound is reached, too
    // Attempts are created only once they hold a permit: the queue holds at
    // most each host's own loop, never a parked attempt per port.
    EXPECT_LE(net->max_waiting.load(), static_cast<std::size_t>(hosts));
    EXPECT_EQ(port_events().size(), static_cast<std::size_t>(hosts));
    for (int host = 0; host < hosts; ++host) {
        EXPECT_EQ(ports_of(stored("10.0.0." + std::to_string(host + 1))),
                  (std::vector<std::uint16_t>{7, 14, 21, 28, 35}));
    }
    EXPECT_EQ(connections->available(), permits);
}

// That the scan task's wait for a stop cuts the attempts short at once is
// ProbeStopTest.AStopReachesEveryPortAttemptThroughTheScanAtOnce.
TEST_F(PortScanBed, AStopOfTheSlotStartsNoFurtherAttemptAndReportsNothing) { stop_mid_scan(StopBy::Slot); }

TEST_F(PortScanBed, AnAbortOfTheHostScanEndsEveryAttemptAtOnceAndReportsNothing) { stop_mid_scan(StopBy::Abort); }

TEST_F(PortScanBed, OverTheRealNetworkAStopOfTheSlotStartsNoFurtherConnect) { stop_real_scan_mid_way(StopBy::Slot); }

TEST_F(PortScanBed, OverTheRealNetworkAnAbortClosesEveryConnectAtOnce) { stop_real_scan_mid_way(StopBy::Abort); }

// ------------------------------------------------------------------ loopback

using Socket = testing::LoopbackSocket;

TEST_F(PortScanBed, RealListenersOnLoopbackAmongClosedPorts) {
    Socket first_open;
    Socket second_open;
    const auto open_a = first_open.bind_loopback();
    const auto open_b = second_open.bind_loopback();
    first_open.listen();
    second_open.listen();
    // Bound but never listening: the kernel refuses connects to these ports
    // for as long as the sockets hold them.
    Socket first_closed;
    Socket second_closed;
    const auto closed_a = first_closed.bind_loopback();
    const auto closed_b = second_closed.bind_loopback();

    add_host("127.0.0.1");
    const std::vector<std::uint16_t> ports = {closed_a, std::max(open_a, open_b), closed_b, std::min(open_a, open_b)};
    auto done = start({"127.0.0.1", ports, 2s}, std::make_shared<runtime::Semaphore>(2), PortConnector::real_network(), nullptr);
    testing::await_result(done, 10s);

    const auto events = port_events();
    ASSERT_EQ(events.size(), 1U);
    const auto reported = open_ports_of(events[0]);
    ASSERT_EQ(ports_of(reported), (std::vector<std::uint16_t>{std::min(open_a, open_b), std::max(open_a, open_b)}));
    for (const auto& open : reported) {
        EXPECT_EQ(open.state, "open");
        EXPECT_EQ(open.protocol, service_name(open.port));
        ASSERT_TRUE(open.latency_ms);
        EXPECT_LT(*open.latency_ms, 2000U);
    }
    EXPECT_EQ(stored("127.0.0.1"), reported);
}

}  // namespace
}  // namespace quorvel
