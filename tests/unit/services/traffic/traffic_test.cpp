// Traffic rates from counters: the pure pass over fixture counters, the
// statistics reader over a temporary tree shaped like /sys/class/net, and the
// monitor task with a shortened second.
#include "services/traffic/traffic.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/traffic.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "state/task_slot.hpp"
#include "support/fake_shell.hpp"
#include "support/waiting.hpp"

using namespace quorvel::traffic;

namespace quorvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
constexpr auto short_second = 20ms;
constexpr auto quiet_after_done = 200ms;

SecretKey test_key() {
    SecretKey key{};
    key.fill(5);
    return key;
}

// ------------------------------------------------------------------ arguments

TEST(TrafficStartArgs, BothFieldsRequired) {
    struct Row {
        const char* json;
        const char* error;  // null: decodes to eth0 / 2
    };
    const std::vector<Row> rows = {
        {R"({"interface":"eth0","intervalSecs":2})", nullptr},
        {R"(["eth0",2])", nullptr},
        {R"({"intervalSecs":2})", "missing field `interface`"},
        {R"({"interface":"eth0"})", "missing field `intervalSecs`"},
        {R"(["eth0"])", "invalid length 1, expected struct TrafficStartArgs with 2 elements"},
        {R"({"interface":"eth0","intervalSecs":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"interface":"eth0","intervalSecs":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"interface":null,"intervalSecs":1})", "invalid type: null, expected a string"},
    };
    for (const auto& row : rows) {
        const auto decoded = decode_value<TrafficStartArgs>(Json::parse(row.json));
        if (row.error != nullptr) {
            ASSERT_FALSE(decoded) << row.json;
            EXPECT_EQ(decoded.error(), row.error) << row.json;
            continue;
        }
        ASSERT_TRUE(decoded) << row.json << ": " << decoded.error();
        EXPECT_EQ(decoded->interface, "eth0");
        EXPECT_EQ(decoded->interval_secs, 2U);
    }
}

// ------------------------------------------------------------------ names

TEST(TrafficInterfaces, LoopbackAndPhysical) {
    struct Row {
        const char* name;
        bool loopback;
        bool physical;
    };
    const std::vector<Row> rows = {
        {"lo", true, false},         {"LO", true, false},        {"lo0", true, false},
        {"LoopBack0", true, false},  {"lo1", false, true},       {"eth0", false, true},
        {"wlan0", false, true},      {"docker0", false, false},  {"veth12ab", false, false},
        {"br-1f2e", false, false},   {"virbr0", false, false},   {"VBoxNet0", false, false},
        {"cni0", false, false},      {"bridge0", false, true},   {"enp3s0", false, true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(is_loopback_interface(row.name), row.loopback) << row.name;
        EXPECT_EQ(is_physical_interface(row.name), row.physical) << row.name;
    }
}

std::vector<InterfaceCounters> named(std::initializer_list<const char*> names) {
    std::vector<InterfaceCounters> out;
    for (const char* name : names) out.push_back(InterfaceCounters{name, 0, 0});
    return out;
}

TEST(TrafficInterfaces, TheAggregateSetAndItsFallback) {
    struct Row {
        std::vector<InterfaceCounters> listed;
        std::vector<std::string> summed;
    };
    const std::vector<Row> rows = {
        {named({"lo", "eth0", "docker0", "veth12ab", "wlan0"}), {"eth0", "wlan0"}},
        // Nothing physical: every non-loopback interface.
        {named({"lo", "docker0"}), {"docker0"}},
        {named({"lo"}), {}},
        {named({}), {}},
        {named({"LoopBack0", "lo1"}), {"lo1"}},
    };
    for (const auto& row : rows) EXPECT_EQ(aggregate_interfaces(row.listed), row.summed);
}

// ------------------------------------------------------------------ one pass

TEST(TrafficSampleTest, RatesFromTwoReadings) {
    struct Row {
        const char* what;
        std::vector<InterfaceCounters> before;
        std::vector<InterfaceCounters> now;
        const char* interface;
        std::uint32_t interval;
        std::optional<TrafficSample> expected;
    };
    const std::vector<Row> rows = {
        {"steady 1000 B/s over 2 s", {{"eth0", 10000, 500}}, {{"eth0", 12000, 900}}, "eth0", 2,
         TrafficSample{"eth0", 1000, 200, 12000, 900}},
        {"truncated, not rounded", {{"eth0", 0, 0}}, {{"eth0", 7, 5}}, "eth0", 2, TrafficSample{"eth0", 3, 2, 7, 5}},
        {"interval 0 divides by 1", {{"eth0", 0, 0}}, {{"eth0", 7, 5}}, "eth0", 0, TrafficSample{"eth0", 7, 5, 7, 5}},
        {"a reset reads 0", {{"eth0", 5000, 5000}}, {{"eth0", 100, 6000}}, "eth0", 1,
         TrafficSample{"eth0", 0, 1000, 100, 6000}},
        // A wrapped counter is not a jump of almost 2^64 bytes.
        {"a wrap reads 0", {{"eth0", u64_max - 10, 0}}, {{"eth0", 5, 0}}, "eth0", 1, TrafficSample{"eth0", 0, 0, 5, 0}},
        {"a new interface starts at 0", {}, {{"eth1", 900, 900}}, "eth1", 1, TrafficSample{"eth1", 0, 0, 900, 900}},
        {"names are case-sensitive", {{"eth0", 0, 0}}, {{"eth0", 10, 10}}, "ETH0", 1, std::nullopt},
        {"All is a name, not the aggregate", {{"eth0", 0, 0}}, {{"eth0", 10, 10}}, "All", 1, std::nullopt},
        {"the empty name matches nothing", {{"eth0", 0, 0}}, {{"eth0", 10, 10}}, "", 1, std::nullopt},
        {"all sums the physical ones",
         {{"lo", 0, 0}, {"eth0", 100, 0}, {"docker0", 0, 0}, {"wlan0", 0, 100}},
         {{"lo", 999, 999}, {"eth0", 300, 0}, {"docker0", 999, 999}, {"wlan0", 0, 500}}, "all", 2,
         TrafficSample{"all", 100, 200, 300, 500}},
        {"all falls back to the virtual ones", {{"lo", 0, 0}, {"docker0", 0, 0}},
         {{"lo", 50, 50}, {"docker0", 40, 20}}, "all", 1, TrafficSample{"all", 40, 20, 40, 20}},
        {"all with only loopback emits nothing", {{"lo", 0, 0}}, {{"lo", 50, 50}}, "all", 1, std::nullopt},
        {"the sums saturate", {{"eth0", 0, 0}, {"eth1", 0, 0}},
         {{"eth0", u64_max - 1, u64_max}, {"eth1", u64_max - 1, 2}}, "all", 1,
         TrafficSample{"all", u64_max, u64_max, u64_max, u64_max}},
    };
    for (const auto& row : rows) {
        auto previous = seed_counters(row.before);
        EXPECT_EQ(take_sample(previous, row.now, row.interface, row.interval), row.expected) << row.what;
        // Every listed interface's reading becomes the previous one.
        for (const auto& entry : row.now) {
            ASSERT_TRUE(previous.contains(entry.name)) << row.what;
            EXPECT_EQ(previous.at(entry.name), (std::pair{entry.rx, entry.tx})) << row.what;
        }
    }
}

TEST(TrafficSampleTest, AVanishedInterfaceKeepsItsEntry) {
    auto previous = seed_counters({{"eth0", 1, 1}, {"usb0", 7, 7}});
    static_cast<void>(take_sample(previous, {{"eth0", 2, 2}}, "all", 1));
    ASSERT_TRUE(previous.contains("usb0"));
    // It comes back with smaller counters: a reset, not a huge rate.
    EXPECT_EQ(take_sample(previous, {{"usb0", 3, 9}}, "usb0", 1), (TrafficSample{"usb0", 0, 2, 3, 9}));
}

// ------------------------------------------------------------------ the reader

class SysfsTree {
public:
    SysfsTree() : m_root(fs::temp_directory_path() / ("quorvel-net-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(counter()++))) {
        fs::create_directories(m_root);
    }
    ~SysfsTree() {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    SysfsTree(const SysfsTree&) = delete;
    SysfsTree& operator=(const SysfsTree&) = delete;

    void counter_file(const std::string& interface, const std::string& file, const std::string& text) const {
        const auto dir = m_root / interface / "statistics";
        fs::create_directories(dir);
        std::ofstream(dir / file) << text;
    }
    void set(const std::string& interface, std::uint64_t rx, std::uint64_t tx) const {
        counter_file(interface, "rx_bytes", std::to_string(rx) + "\n");
        counter_file(interface, "tx_bytes", std::to_string(tx) + "\n");
    }
    [[nodiscard]] const fs::path& root() const { return m_root; }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    fs::path m_root;
};

TEST(SysfsInterfaceStatsTest, ReadsLeadingDigitsAndZeroForWhatCannotBeRead) {
    SysfsTree tree;
    tree.set("eth0", 1234, 99);
    tree.counter_file("odd0", "rx_bytes", "12abc\n");
    tree.counter_file("odd0", "tx_bytes", "abc");
    tree.counter_file("big0", "rx_bytes", "99999999999999999999999");  // more than 64 bits: saturates
    tree.counter_file("big0", "tx_bytes", "18446744073709551615");
    tree.counter_file("half0", "rx_bytes", "5");                    // no tx_bytes at all
    fs::create_directories(tree.root() / "dir0" / "statistics" / "rx_bytes");  // a directory, not a file
    std::ofstream(tree.root() / "bonding_masters") << "bond0\n";    // a plain file among the interfaces

    SysfsInterfaceStats stats(tree.root());
    stats.refresh();
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> read;
    for (const auto& entry : stats.interfaces()) read[entry.name] = {entry.rx, entry.tx};
    const std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> expected = {
        {"eth0", {1234, 99}},   {"odd0", {12, 0}}, {"big0", {u64_max, u64_max}},
        {"half0", {5, 0}},      {"dir0", {0, 0}},  {"bonding_masters", {0, 0}},
    };
    EXPECT_EQ(read, expected);

    // A refresh re-lists: a removed interface is gone, a new one is there.
    fs::remove_all(tree.root() / "odd0");
    tree.set("wlan0", 1, 2);
    stats.refresh();
    read.clear();
    for (const auto& entry : stats.interfaces()) read[entry.name] = {entry.rx, entry.tx};
    EXPECT_FALSE(read.contains("odd0"));
    EXPECT_EQ(read.at("wlan0"), (std::pair<std::uint64_t, std::uint64_t>{1, 2}));
}

TEST(SysfsInterfaceStatsTest, AMissingRootIsNoInterfaces) {
    SysfsInterfaceStats stats("/nonexistent/quorvel/sys/class/net");
    stats.refresh();
    EXPECT_TRUE(stats.interfaces().empty());
}

// ------------------------------------------------------------------ the monitor

// Counters that grow by a fixed step at every refresh.
class SteadyStats : public InterfaceStats {
public:
    SteadyStats(std::vector<InterfaceCounters> start, std::uint64_t rx_step, std::uint64_t tx_step)
        : m_interfaces(std::move(start)), m_rx_step(rx_step), m_tx_step(tx_step) {}
    void refresh() override {
        const std::scoped_lock lock(m_mutex);
        if (m_refreshes++ == 0) return;  // the seeding read sees the start values
        for (auto& entry : m_interfaces) {
            entry.rx += m_rx_step;
            entry.tx += m_tx_step;
        }
    }
    [[nodiscard]] const std::vector<InterfaceCounters>& interfaces() const override { return m_interfaces; }

private:
    std::mutex m_mutex;
    std::vector<InterfaceCounters> m_interfaces;
    std::uint64_t m_rx_step;
    std::uint64_t m_tx_step;
    int m_refreshes = 0;
};

class TrafficMonitorTest : public ::testing::Test {
protected:
    TrafficMonitorTest() { m_app.states().manage(m_state); }
    // The monitors run on this fixture's runtime: joined before the shell goes.
    ~TrafficMonitorTest() override { m_runtime.shutdown(); }

    Answer start(const char* args_json, std::shared_ptr<InterfaceStats> stats) {
        Json body = Json::object();
        body["args"] = Json::parse(args_json);
        Request request{"traffic_start", std::move(body), nullptr};
        return testing::run_task(
            m_runtime, commands::traffic_start(m_app, request,
                                               TrafficMonitorOptions{.stats = std::move(stats), .second = short_second}));
    }
    [[nodiscard]] std::vector<Json> payloads(std::string_view name) const {
        std::vector<Json> out;
        for (const auto& e : m_app.events_named(name)) out.push_back(Json::parse(e.payload_json));
        return out;
    }

    runtime::Runtime m_runtime{2};
    shell::FakeAppHandle m_app;
    std::shared_ptr<AppState> m_state = std::make_shared<AppState>(test_key());
};

TEST_F(TrafficMonitorTest, SamplesEveryIntervalUntilStoppedAndNothingAfterDone) {
    // 2000 bytes received per 2-second interval: 1000 B/s at every sample.
    auto stats = std::make_shared<SteadyStats>(std::vector<InterfaceCounters>{{"eth0", 5000, 0}, {"lo", 0, 0}}, 2000, 600);
    const auto answer = start(R"({"interface":"eth0","intervalSecs":2})", stats);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"("traffic-1")");
    EXPECT_EQ(m_state->traffic_interface.snapshot(), "eth0");
    ASSERT_TRUE(m_app.wait_for_events(traffic_update_event, 3, 5000ms));
    cancel_task_slot(m_state->traffic_slot, m_state->task_notify);
    ASSERT_TRUE(m_app.wait_for_events(traffic_done_event, 1, 5000ms));
    std::this_thread::sleep_for(quiet_after_done);

    const auto all = m_app.events();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().name, traffic_done_event);
    EXPECT_EQ(Json::parse(all.back().payload_json), Json::parse(R"({"cancelled":true,"taskId":"traffic-1"})"));
    const auto updates = payloads(traffic_update_event);
    for (std::size_t i = 0; i < updates.size(); ++i) {
        EXPECT_EQ(updates[i]["rxBytesPerSec"], 1000);
        EXPECT_EQ(updates[i]["txBytesPerSec"], 300);
        EXPECT_EQ(updates[i]["rxTotal"], 5000 + 2000 * (i + 1));
        EXPECT_GT(updates[i]["timestamp"].get<std::uint64_t>(), 1'700'000'000U);
    }
    // The record keeps its field order on the wire.
    const auto first = m_app.events_named(traffic_update_event).front().payload_json;
    EXPECT_EQ(first.rfind(R"({"interface":"eth0","rxBytesPerSec":1000,"txBytesPerSec":300,"rxTotal":7000,)", 0), 0U)
        << first;
    EXPECT_NE(first.find(R"(,"taskId":"traffic-1"})"), std::string::npos) << first;
    // The dashboard's rate survives the stop.
    EXPECT_EQ(m_state->traffic_rate.load(), 1300U);
    EXPECT_FALSE(task_slot_running(m_state->traffic_slot));
}

TEST_F(TrafficMonitorTest, AnUnknownInterfaceNeverReportsAndABusySlotRefuses) {
    auto stats = std::make_shared<SteadyStats>(std::vector<InterfaceCounters>{{"eth0", 0, 0}}, 10, 10);
    ASSERT_TRUE(start(R"({"interface":"All","intervalSecs":0})", stats).ok);
    const auto busy = start(R"({"interface":"eth0","intervalSecs":1})", stats);
    EXPECT_FALSE(busy.ok);
    EXPECT_EQ(busy.text, "traffic already running");
    EXPECT_EQ(m_state->traffic_interface.snapshot(), "All");
    std::this_thread::sleep_for(10 * short_second);
    cancel_task_slot(m_state->traffic_slot, m_state->task_notify);
    ASSERT_TRUE(m_app.wait_for_events(traffic_done_event, 1, 5000ms));
    EXPECT_TRUE(m_app.events_named(traffic_update_event).empty());
    EXPECT_EQ(m_state->traffic_rate.load(), 0U);
    // Start, stop, start: the ids jump by two.
    const auto next = start(R"({"interface":"eth0","intervalSecs":1})", stats);
    EXPECT_EQ(next.text, R"("traffic-3")");
    cancel_task_slot(m_state->traffic_slot, m_state->task_notify);
    ASSERT_TRUE(m_app.wait_for_events(traffic_done_event, 2, 5000ms));
}

TEST_F(TrafficMonitorTest, AStopDuringALongIntervalEndsAtOnce) {
    auto stats = std::make_shared<SteadyStats>(std::vector<InterfaceCounters>{{"eth0", 0, 0}}, 10, 10);
    // 1000 shortened seconds: 20 s, far longer than the wait below.
    ASSERT_TRUE(start(R"({"interface":"eth0","intervalSecs":1000})", stats).ok);
    std::this_thread::sleep_for(50ms);
    const auto stopped_at = std::chrono::steady_clock::now();
    cancel_task_slot(m_state->traffic_slot, m_state->task_notify);
    ASSERT_TRUE(m_app.wait_for_events(traffic_done_event, 1, 5000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 2s);
    EXPECT_TRUE(m_app.events_named(traffic_update_event).empty());
}

}  // namespace
}  // namespace quorvel
