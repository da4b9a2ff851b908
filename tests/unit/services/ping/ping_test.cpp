// The ping monitor against a fake network: targets that answer, stay silent,
// refuse or hold their probe until the test lets go. No socket is opened.
#include "services/ping/ping.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/ping.hpp"
#include "commands/state.hpp"
#include "base/json.hpp"
#include "runtime/notifier.hpp"
#include "runtime/runtime.hpp"
#include "state/task_slot.hpp"
#include "support/fake_shell.hpp"
#include "support/ping_events.hpp"
#include "support/waiting.hpp"

namespace quorvel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ping::PingStartArgs;
using ping::PingTargetStats;

constexpr std::size_t test_workers = 4;
constexpr auto event_limit = 5000ms;
constexpr auto quiet_after_done = 200ms;

SecretKey test_key() {
    SecretKey key{};
    key.fill(7);
    return key;
}

// ------------------------------------------------------------------ pure parts

TEST(PingMode, OnlyTheExactWordSelectsTcp) {
    struct Row {
        std::string_view requested;
        std::string_view mode;
    };
    const std::vector<Row> rows = {
        {"tcp", "tcp"}, {"TCP", "icmp"}, {"tcp ", "icmp"}, {" tcp", "icmp"},
        {"icmp", "icmp"}, {"", "icmp"}, {"udp", "icmp"},
    };
    for (const auto& row : rows) EXPECT_EQ(ping::monitor_mode(row.requested), row.mode) << row.requested;
}

TEST(PingStartConfig, IntervalZeroIsOneAndThePortIsKept) {
    const PingStartArgs args{.targets = {"a"}, .mode = "tcp", .tcp_port = 8080, .interval_secs = 0};
    const auto config = ping::start_config({"a"}, args);
    EXPECT_EQ(config.interval_secs, 1U);
    EXPECT_EQ(config.tcp_port, 8080);
    EXPECT_EQ(config.mode, "tcp");
    EXPECT_EQ(ping::start_config({"a"}, PingStartArgs{.targets = {"a"}, .mode = "icmp", .tcp_port = 1, .interval_secs = 7}).interval_secs, 7U);
}

TEST(PingLoss, RoundedToOneDecimal) {
    struct Row {
        std::vector<bool> results;
        double loss;
    };
    std::vector<bool> one_failure_in_128(128, true);
    one_failure_in_128[5] = false;
    const std::vector<Row> rows = {
        {{true, false, true}, 33.3},
        {{false, false, true}, 66.7},
        {one_failure_in_128, 0.8},  // 0.78125
        {{true}, 0.0},
        {{false}, 100.0},
        {{true, false}, 50.0},
        {{false, true, true, true, true, true, true, true}, 12.5},
    };
    for (const auto& row : rows) {
        PingTargetStats stats;
        std::size_t failures = 0;
        for (const bool answered : row.results) failures = ping::record_result(stats, answered);
        EXPECT_DOUBLE_EQ(ping::loss_percent(failures, stats.count), row.loss) << row.results.size();
        EXPECT_EQ(stats.seq, row.results.size());
    }
    EXPECT_DOUBLE_EQ(ping::loss_percent(0, 0), 0.0);
}

TEST(PingLoss, TheWindowOverwritesItsOldestResults) {
    PingTargetStats stats;
    // Two failures first, then 126 answers: the window is full.
    ping::record_result(stats, false);
    ping::record_result(stats, false);
    std::size_t failures = 0;
    for (int i = 0; i < 126; ++i) failures = ping::record_result(stats, true);
    EXPECT_EQ(stats.count, 128U);
    EXPECT_EQ(stats.head, 0U);
    EXPECT_DOUBLE_EQ(ping::loss_percent(failures, stats.count), 1.6);  // 1.5625

    // The 129th result replaces the first failure, the 130th the second.
    failures = ping::record_result(stats, true);
    EXPECT_EQ(stats.seq, 129U);
    EXPECT_EQ(stats.head, 1U);
    EXPECT_EQ(stats.window[0], 1);
    EXPECT_DOUBLE_EQ(ping::loss_percent(failures, stats.count), 0.8);
    failures = ping::record_result(stats, true);
    EXPECT_EQ(stats.seq, 130U);
    EXPECT_EQ(stats.head, 2U);
    EXPECT_EQ(stats.count, 128U);
    EXPECT_DOUBLE_EQ(ping::loss_percent(failures, stats.count), 0.0);

    // A failure now lands at position 2 and is counted.
    failures = ping::record_result(stats, false);
    EXPECT_EQ(stats.window[2], 0);
    EXPECT_EQ(failures, 1U);
}

TEST(PingInterval, WhatIsLeftOfAPass) {
    struct Row {
        std::uint32_t interval_secs;
        Clock::duration elapsed;
        Clock::duration remaining;
    };
    const std::vector<Row> rows = {
        {1, 0ms, 1s},        {1, 300ms, 700ms}, {1, 999ms, 1ms},    {1, 1s, 0ms},
        {1, 2s, 0ms},  // a 2 s probe: the next pass at once
        {0, 200ms, 800ms},  // 0 counts as 1 s
        {5, 4999ms, 1ms},   {5, 1s, 4s},       {3, 10s, 0ms},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ping::remaining_interval(row.interval_secs, row.elapsed), row.remaining)
            << row.interval_secs << " s after " << std::chrono::duration<double>(row.elapsed).count();
    }
}

TEST(PingUpdatePayload, KeysInRecordOrder) {
    const ping::PingUpdate update{.target = "10.0.0.1",
                                  .seq = 3,
                                  .rtt_ms = std::nullopt,
                                  .status = "timeout",
                                  .loss_percent = 33.3,
                                  .mode = "icmp",
                                  .mode_fallback = false,
                                  .tcp_port = 443,
                                  .task_id = "ping-1"};
    EXPECT_EQ(to_json_text(encode_record(update)),
              R"({"target":"10.0.0.1","seq":3,"rttMs":null,"status":"timeout","lossPercent":33.3,)"
              R"("mode":"icmp","modeFallback":false,"tcpPort":443,"taskId":"ping-1"})");
    EXPECT_EQ(to_json_text(ping::done_payload("ping-1", true)), R"({"cancelled":true,"taskId":"ping-1"})");
}

// ------------------------------------------------------------------ fake network

// How a fake target answers.
struct Behaviour {
    enum class Kind { Answer, Silent, Refused, Hold };
    Kind kind = Kind::Answer;
    double rtt_ms = 1.5;
    Clock::duration delay = 0ms;
};

class FakePingNet : public std::enable_shared_from_this<FakePingNet> {
public:
    void set(const std::string& target, Behaviour behaviour) {
        const std::scoped_lock lock(m_mutex);
        m_behaviours[target] = behaviour;
    }
    /// Lets every held probe go (as silent).
    void release_held() { m_release.notify_waiters(); }

    [[nodiscard]] int started() const { return m_started.load(); }
    [[nodiscard]] int held() const { return m_held.load(); }
    [[nodiscard]] int max_in_flight() const { return m_max_in_flight.load(); }
    [[nodiscard]] int started_for(const std::string& target) const {
        const std::scoped_lock lock(m_mutex);
        const auto found = m_per_target.find(target);
        return found == m_per_target.end() ? 0 : found->second;
    }

    ping::PingNetwork network() {
        auto self = shared_from_this();
        return ping::PingNetwork{
            .icmp = [self](std::string target, Clock::duration) -> asio::awaitable<std::optional<double>> {
                const auto outcome = co_await self->probe(target);
                if (outcome.kind != network::ConnectOutcome::Kind::Connected) co_return std::nullopt;
                co_return outcome.latency_ms;
            },
            .tcp = [self](std::string target, std::uint16_t,
                          Clock::duration) -> asio::awaitable<network::ConnectOutcome> {
                co_return co_await self->probe(target);
            },
        };
    }

private:
    asio::awaitable<network::ConnectOutcome> probe(const std::string& target) {
        Behaviour behaviour;
        {
            const std::scoped_lock lock(m_mutex);
            if (const auto found = m_behaviours.find(target); found != m_behaviours.end()) behaviour = found->second;
            ++m_per_target[target];
        }
        ++m_started;
        const int now = ++m_in_flight;
        int seen = m_max_in_flight.load();
        while (now > seen && !m_max_in_flight.compare_exchange_weak(seen, now)) {
        }
        struct Leave {
            std::atomic<int>& in_flight;
            ~Leave() { --in_flight; }
        } leave{m_in_flight};
        if (behaviour.kind == Behaviour::Kind::Hold) {
            auto released = m_release.register_wait();
            ++m_held;
            co_await released.wait();
            --m_held;
            co_return network::ConnectOutcome::failed();
        }
        if (behaviour.delay > 0ms) {
            asio::steady_timer timer(co_await asio::this_coro::executor, behaviour.delay);
            co_await timer.async_wait(asio::use_awaitable);
        }
        switch (behaviour.kind) {
            case Behaviour::Kind::Answer: co_return network::ConnectOutcome::connected(behaviour.rtt_ms);
            case Behaviour::Kind::Refused: co_return network::ConnectOutcome::refused();
            default: co_return network::ConnectOutcome::failed();
        }
    }

    mutable std::mutex m_mutex;
    std::map<std::string, Behaviour> m_behaviours;  // missing: answers
    std::map<std::string, int> m_per_target;
    std::atomic<int> m_started{0};
    std::atomic<int> m_in_flight{0};
    std::atomic<int> m_max_in_flight{0};
    std::atomic<int> m_held{0};
    runtime::Notifier m_release;
};

// One parsed event.
struct Event {
    std::string name;
    Json payload;
};

// A shell whose delivery of "ping:update" takes a while, so that a stop
// landing while an update is on its way is likely.
class SlowUpdateShell : public shell::FakeAppHandle {
public:
    std::atomic<bool> slow{false};

protected:
    Result<void> deliver_event(std::string_view name, std::string_view payload_json) override {
        if (slow.load() && name == ping::update_event) std::this_thread::sleep_for(300us);
        return FakeAppHandle::deliver_event(name, payload_json);
    }
};

class PingMonitorTest : public ::testing::Test {
protected:
    PingMonitorTest() { m_app.states().manage(m_state); }
    ~PingMonitorTest() override {
        // Every run ends before the fixture goes: nothing may outlive it.
        cancel_task_slot(m_state->ping_slot, m_state->task_notify);
        m_net->release_held();
        static_cast<void>(testing::eventually([&] { return done_count() >= m_started_runs; }, event_limit));
        std::this_thread::sleep_for(20ms);
    }

    static Json start_args(const std::vector<std::string>& targets, std::string mode = "icmp",
                           std::uint32_t interval = 1, std::uint16_t port = 443) {
        Json args = Json::object();
        args["targets"] = targets;
        args["mode"] = std::move(mode);
        args["tcpPort"] = port;
        args["intervalSecs"] = interval;
        return args;
    }

    Answer start_raw(Json body) {
        Request request{"ping_start", std::move(body), nullptr};
        auto answer = testing::run_task(m_runtime, commands::ping_start(m_app, request, m_net->network()));
        if (answer.ok) ++m_started_runs;
        return answer;
    }
    Answer start(Json args) {
        Json body = Json::object();
        body["args"] = std::move(args);
        return start_raw(std::move(body));
    }
    // Starts and answers the id.
    std::string started(const std::vector<std::string>& targets, std::string mode = "icmp", std::uint32_t interval = 1,
                        std::uint16_t port = 443) {
        const auto answer = start(start_args(targets, std::move(mode), interval, port));
        EXPECT_TRUE(answer.ok) << answer.text;
        return Json::parse(answer.text).get<std::string>();
    }

    void set_targets(const std::vector<std::string>& targets) {
        Json body = Json::object();
        body["targets"] = targets;
        const Request request{"set_ping_targets", std::move(body), nullptr};
        const auto answer = commands::set_ping_targets_command(m_app, request);
        EXPECT_TRUE(answer.ok) << answer.text;
    }

    void stop() { cancel_task_slot(m_state->ping_slot, m_state->task_notify); }

    [[nodiscard]] std::vector<Event> events() const {
        std::vector<Event> out;
        for (const auto& event : m_app.events()) out.push_back({event.name, Json::parse(event.payload_json)});
        return out;
    }
    [[nodiscard]] std::vector<Json> updates_for(const std::string& target) const {
        return testing::ping_updates_for(m_app, target);
    }
    [[nodiscard]] std::size_t done_count() const { return m_app.events_named(ping::done_event).size(); }
    bool wait_updates_for(const std::string& target, std::size_t count,
                          Clock::duration limit = std::chrono::duration_cast<Clock::duration>(event_limit)) const {
        return testing::wait_ping_updates(m_app, target, count, limit);
    }

    runtime::Runtime m_runtime{test_workers};
    SlowUpdateShell m_app;
    std::shared_ptr<AppState> m_state = std::make_shared<AppState>(test_key());
    std::shared_ptr<FakePingNet> m_net = std::make_shared<FakePingNet>();
    std::size_t m_started_runs = 0;
};

// ------------------------------------------------------------------ the command

TEST_F(PingMonitorTest, ArgumentErrorsAreAnsweredAndStartNothing) {
    const std::string prefix = "invalid args `args` for command `ping_start`: ";
    struct Row {
        Json body;
        std::string text;
    };
    auto args_with = [](std::string_view key, Json value) {
        Json body = Json::object();
        Json args = start_args({"10.0.0.1"});
        args[std::string(key)] = std::move(value);
        body["args"] = std::move(args);
        return body;
    };
    auto args_without = [](std::string_view key) {
        Json body = Json::object();
        Json args = start_args({"10.0.0.1"});
        args.erase(std::string(key));
        body["args"] = std::move(args);
        return body;
    };
    const std::vector<Row> rows = {
        {Json::object(), prefix + "command ping_start missing required key args"},
        {Json::parse(R"({"args":null})"), prefix + "invalid type: null, expected struct PingStartArgs"},
        {Json::parse(R"({"args":["a"]})"), prefix + "invalid type: string \"a\", expected a sequence"},
        {Json::parse(R"({"args":[["a"],"icmp",443]})"),
         prefix + "invalid length 3, expected struct PingStartArgs with 4 elements"},
        {Json::parse(R"({"args":[["a"],"icmp",443,1,5]})"),
         prefix + "invalid length 5, expected fewer elements in array"},
        {args_without("targets"), prefix + "missing field `targets`"},
        {args_without("mode"), prefix + "missing field `mode`"},
        {args_without("tcpPort"), prefix + "missing field `tcpPort`"},
        {args_without("intervalSecs"), prefix + "missing field `intervalSecs`"},
        {args_with("tcpPort", 70000), prefix + "invalid value: integer `70000`, expected u16"},
        {args_with("tcpPort", -1), prefix + "invalid value: integer `-1`, expected u16"},
        {args_with("intervalSecs", 4294967296), prefix + "invalid value: integer `4294967296`, expected u32"},
        {args_with("mode", nullptr), prefix + "invalid type: null, expected a string"},
        {args_with("targets", Json::parse("[1]")), prefix + "invalid type: integer `1`, expected a string"},
    };
    for (const auto& row : rows) {
        const auto answer = start_raw(row.body);
        EXPECT_FALSE(answer.ok) << row.body.dump();
        EXPECT_EQ(answer.text, row.text) << row.body.dump();
    }
    EXPECT_FALSE(task_slot_running(m_state->ping_slot));
    EXPECT_TRUE(snapshot_recent_ping_targets(*m_state).empty());
}

TEST_F(PingMonitorTest, TheArrayFormDecodesLikeTheObject) {
    const auto answer = start_raw(Json::parse(R"({"args":[["10.0.0.1"],"tcp",8080,2]})"));
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto config = ping::current_ping_config(*m_state);
    EXPECT_EQ(config.targets, std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(config.mode, "tcp");
    EXPECT_EQ(config.tcp_port, 8080);
    EXPECT_EQ(config.interval_secs, 2U);
}

TEST_F(PingMonitorTest, BlankListsAreRefusedBeforeTheBusyTest) {
    const std::vector<std::vector<std::string>> blanks = {{}, {""}, {"  ", "\t"}, {"\u00a0", "\u3000 "}};
    for (const auto& targets : blanks) {
        const auto answer = start(start_args(targets));
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "no targets");
    }
    EXPECT_FALSE(task_slot_running(m_state->ping_slot));
    EXPECT_EQ(m_state->ping_slot.generation(), 0U);

    static_cast<void>(started({"10.0.0.1"}));
    for (const auto& targets : blanks) EXPECT_EQ(start(start_args(targets)).text, "no targets");
}

TEST_F(PingMonitorTest, KeptListCountAndRecents) {
    const std::vector<std::string> given = {" 10.0.0.1 ", "10.0.0.1", "", "router.lan"};
    EXPECT_EQ(started(given), "ping-1");
    const auto config = ping::current_ping_config(*m_state);
    EXPECT_EQ(config.targets, (std::vector<std::string>{"10.0.0.1", "router.lan"}));
    EXPECT_EQ(m_state->ping_target_count.load(), 2U);
    // The recents take all four texts unchanged, in the given order.
    EXPECT_EQ(snapshot_recent_ping_targets(*m_state), given);
}

TEST_F(PingMonitorTest, AtMost128TargetsAndRepeatsDoNotCount) {
    m_net->set("x", Behaviour{.kind = Behaviour::Kind::Hold});
    std::vector<std::string> given;
    for (int i = 0; i < 130; ++i) {
        given.push_back("10.1.0." + std::to_string(i));
        given.push_back(" 10.1.0." + std::to_string(i));  // a repeat once trimmed
    }
    static_cast<void>(started(given, "tcp"));
    const auto config = ping::current_ping_config(*m_state);
    ASSERT_EQ(config.targets.size(), 128U);
    EXPECT_EQ(config.targets.front(), "10.1.0.0");
    EXPECT_EQ(config.targets.back(), "10.1.0.127");
    EXPECT_EQ(m_state->ping_target_count.load(), 128U);
    EXPECT_EQ(ping::current_ping_config(*m_state).mode, "tcp");
}

TEST_F(PingMonitorTest, ASecondStartIsRefusedAndChangesNothing) {
    const auto first = started({"a", "b"}, "icmp", 1, 443);
    const auto recents = snapshot_recent_ping_targets(*m_state);
    const auto answer = start(start_args({"c"}, "tcp", 5, 22));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "ping already running");
    const auto config = ping::current_ping_config(*m_state);
    EXPECT_EQ(config.targets, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(config.mode, "icmp");
    EXPECT_EQ(config.tcp_port, 443);
    EXPECT_EQ(m_state->ping_target_count.load(), 2U);
    EXPECT_EQ(snapshot_recent_ping_targets(*m_state), recents);
    EXPECT_EQ(first, "ping-1");
}

// ------------------------------------------------------------------ the monitor

TEST_F(PingMonitorTest, EveryTargetIsProbedAtOnceAndReported) {
    m_net->set("silent", Behaviour{.kind = Behaviour::Kind::Silent});
    const auto id = started({"up", "silent"}, "icmp", 1, 8443);
    ASSERT_TRUE(wait_updates_for("up", 1, 500ms));  // the first probe goes out at once
    ASSERT_TRUE(wait_updates_for("silent", 1, 500ms));
    const auto up = updates_for("up").front();
    EXPECT_EQ(up["seq"], 1);
    EXPECT_EQ(up["rttMs"], 1.5);
    EXPECT_EQ(up["status"], "ok");
    EXPECT_EQ(up["lossPercent"], 0.0);
    EXPECT_EQ(up["mode"], "icmp");
    EXPECT_EQ(up["modeFallback"], false);
    EXPECT_EQ(up["tcpPort"], 8443);  // echoed in ICMP mode too
    EXPECT_EQ(up["taskId"], id);
    const auto silent = updates_for("silent").front();
    EXPECT_TRUE(silent["rttMs"].is_null());
    EXPECT_EQ(silent["status"], "timeout");
    EXPECT_EQ(silent["lossPercent"], 100.0);

    // One probe per interval: the second about a second after the first.
    ASSERT_TRUE(wait_updates_for("up", 2, 2500ms));
    EXPECT_LE(m_net->started_for("up"), 3);
    stop();
    ASSERT_TRUE(m_app.wait_for_events(ping::done_event, 1, event_limit));
    EXPECT_EQ(events().back().payload, ping::done_payload(id, true));
}

TEST_F(PingMonitorTest, ARefusedConnectIsATimeoutWithoutRtt) {
    m_net->set("closed", Behaviour{.kind = Behaviour::Kind::Refused});
    m_net->set("open", Behaviour{.kind = Behaviour::Kind::Answer, .rtt_ms = 0.42});
    static_cast<void>(started({"closed", "open"}, "tcp", 1, 22));
    ASSERT_TRUE(wait_updates_for("closed", 1));
    ASSERT_TRUE(wait_updates_for("open", 1));
    const auto closed = updates_for("closed").front();
    EXPECT_EQ(closed["status"], "timeout");
    EXPECT_TRUE(closed["rttMs"].is_null());
    EXPECT_EQ(closed["mode"], "tcp");
    EXPECT_EQ(closed["tcpPort"], 22);
    EXPECT_EQ(updates_for("open").front()["rttMs"], 0.42);
}

TEST_F(PingMonitorTest, ASlowProbeIsFollowedAtOnce) {
    m_net->set("slow", Behaviour{.kind = Behaviour::Kind::Answer, .delay = 1200ms});
    const auto begin = Clock::now();
    static_cast<void>(started({"slow"}));
    ASSERT_TRUE(wait_updates_for("slow", 2, 4s));
    // Two probes back to back: about 2.4 s, not 1.2 + a further interval.
    EXPECT_LT(Clock::now() - begin, 3200ms);
}

TEST_F(PingMonitorTest, AtMost64ProbesInFlight) {
    std::vector<std::string> targets;
    for (int i = 0; i < 100; ++i) {
        targets.push_back("h" + std::to_string(i));
        m_net->set(targets.back(), Behaviour{.kind = Behaviour::Kind::Hold});
    }
    static_cast<void>(started(targets));
    ASSERT_TRUE(testing::eventually([&] { return m_net->held() == 64; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(m_net->started(), 64);
    m_net->release_held();
    // The released permits go to the 36 that waited.
    ASSERT_TRUE(testing::eventually([&] { return m_net->started() >= 100; }));
    EXPECT_EQ(m_net->max_in_flight(), 64);
}

TEST_F(PingMonitorTest, ARemovedTargetStopsAndComesBackFromSeqOne) {
    m_net->set("b", Behaviour{.kind = Behaviour::Kind::Silent});
    static_cast<void>(started({"a", "b"}));
    ASSERT_TRUE(wait_updates_for("b", 2, 3s));
    set_targets({"a"});
    std::this_thread::sleep_for(50ms);
    const auto before = updates_for("b").size();
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(updates_for("b").size(), before);  // no more events for a removed target
    EXPECT_GE(updates_for("a").size(), 2U);

    m_net->set("b", Behaviour{.kind = Behaviour::Kind::Answer});
    set_targets({"a", "b"});
    ASSERT_TRUE(wait_updates_for("b", before + 1, 1000ms));  // probed at once
    const auto back = updates_for("b").at(before);
    EXPECT_EQ(back["seq"], 1);
    EXPECT_EQ(back["lossPercent"], 0.0);
    // The kept target went on counting.
    EXPECT_GT(updates_for("a").back()["seq"].get<int>(), 2);
}

// The loop of a removed target ends by itself, and the target comes back
// before the supervisor has looked again: it must still get a loop.
TEST_F(PingMonitorTest, ATargetBackBeforeTheSupervisorLooksIsProbedAgain) {
    m_net->set("a", Behaviour{.kind = Behaviour::Kind::Hold});
    static_cast<void>(started({"a", "keep"}));
    ASSERT_TRUE(testing::eventually([&] { return m_net->held() == 1; }));
    // Removed without a wake, as when the supervisor's pass comes late: the
    // held probe ends, the loop sees its target gone and ends.
    m_state->ping_config.with([](PingConfig& config) { config.targets = {"keep"}; });
    m_net->set("a", Behaviour{.kind = Behaviour::Kind::Answer});
    m_net->release_held();
    ASSERT_TRUE(testing::eventually([&] { return m_net->held() == 0; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(updates_for("a").empty());
    set_targets({"a", "keep"});
    ASSERT_TRUE(wait_updates_for("a", 1, 1500ms)) << "the target was never probed again";
    EXPECT_EQ(updates_for("a").front()["seq"], 1);
}

TEST_F(PingMonitorTest, RapidRemoveAndReAddKeepsTheTargetProbed) {
    const std::vector<std::string> all = {"a", "b", "c", "d"};
    for (const auto& target : all) m_net->set(target, Behaviour{.kind = Behaviour::Kind::Answer, .delay = 1ms});
    static_cast<void>(started(all));
    std::mt19937 random(1234);  // NOLINT(cert-msc51-cpp): a fixed seed keeps runs comparable
    std::uniform_int_distribution<int> gap_us(0, 400);
    constexpr int pairs = 300;
    for (int i = 0; i < pairs; ++i) {
        const auto& target = all[static_cast<std::size_t>(i) % all.size()];
        std::vector<std::string> without;
        std::copy_if(all.begin(), all.end(), std::back_inserter(without), [&](const auto& t) { return t != target; });
        set_targets(without);
        std::this_thread::sleep_for(std::chrono::microseconds(gap_us(random)));
        set_targets(all);
        std::this_thread::sleep_for(std::chrono::microseconds(gap_us(random)));
    }
    m_app.clear_events();
    // Every target is probed within the next interval and a bit.
    for (const auto& target : all) EXPECT_TRUE(wait_updates_for(target, 1, 1600ms)) << target;
    // ... and exactly once per interval: no doubled loops.
    std::this_thread::sleep_for(1500ms);
    for (const auto& target : all) {
        const auto updates = updates_for(target);
        std::set<std::int64_t> seqs;
        for (const auto& update : updates) seqs.insert(update["seq"].get<std::int64_t>());
        EXPECT_EQ(seqs.size(), updates.size()) << target << ": one sequence number twice";
        EXPECT_LE(updates.size(), 3U) << target;
    }
}

TEST_F(PingMonitorTest, NothingFollowsTheDoneEventUnderManyStops) {
    std::vector<std::string> targets;
    for (int i = 0; i < 48; ++i) targets.push_back("t" + std::to_string(i));
    std::mt19937 random(99);  // NOLINT(cert-msc51-cpp)
    // The first round's answers spread over 6 ms.
    std::uniform_int_distribution<int> delay_us(0, 6000);
    for (const auto& target : targets) {
        m_net->set(target,
                   Behaviour{.kind = Behaviour::Kind::Answer, .delay = std::chrono::microseconds(delay_us(random))});
    }
    std::uniform_int_distribution<int> stop_after_us(0, 3000);
    m_app.slow = true;
    constexpr int runs = 25;
    for (int run = 0; run < runs; ++run) {
        const auto id = started(targets);
        // Stop at a random moment while the first round is coming in.
        ASSERT_TRUE(testing::eventually([&] {
            const auto updates = m_app.events_named(ping::update_event);
            return std::any_of(updates.begin(), updates.end(), [&](const auto& update) {
                return Json::parse(update.payload_json)["taskId"] == id;
            });
        }));
        std::this_thread::sleep_for(std::chrono::microseconds(stop_after_us(random)));
        stop();
        ASSERT_TRUE(testing::eventually([&] { return done_count() == static_cast<std::size_t>(run + 1); }));
    }
    std::this_thread::sleep_for(quiet_after_done);
    std::set<std::string> done_ids;
    for (const auto& event : events()) {
        const auto id = event.payload["taskId"].get<std::string>();
        if (event.name == ping::done_event) {
            EXPECT_TRUE(event.payload["cancelled"].get<bool>());
            done_ids.insert(id);
        } else {
            EXPECT_FALSE(done_ids.contains(id)) << "an update of " << id << " after its done event";
        }
    }
    EXPECT_EQ(done_ids.size(), static_cast<std::size_t>(runs));
}

TEST_F(PingMonitorTest, StartStopStartGivesANewIdAndFreshNumbers) {
    const auto first = started({"a"});
    ASSERT_TRUE(wait_updates_for("a", 2, 3s));
    stop();
    ASSERT_TRUE(m_app.wait_for_events(ping::done_event, 1, event_limit));
    const auto before = updates_for("a").size();
    const auto second = started({"a"});
    EXPECT_EQ(first, "ping-1");
    EXPECT_EQ(second, "ping-3");
    ASSERT_TRUE(wait_updates_for("a", before + 1));
    const auto update = updates_for("a").at(before);
    EXPECT_EQ(update["seq"], 1);
    EXPECT_EQ(update["taskId"], second);
}

TEST_F(PingMonitorTest, AWakeOfAnotherKindDoesNotShortenTheInterval) {
    static_cast<void>(started({"a"}));
    ASSERT_TRUE(wait_updates_for("a", 1));
    const auto begin = Clock::now();
    for (int i = 0; i < 20; ++i) {
        // Another kind's stop, and a list change that keeps the target.
        cancel_task_slot(m_state->traffic_slot, m_state->task_notify);
        set_targets({"a", "other"});
        set_targets({"a"});
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(wait_updates_for("a", 2, 2s));
    EXPECT_GT(Clock::now() - begin, 600ms);
    EXPECT_EQ(updates_for("a").size(), 2U);
}

}  // namespace
}  // namespace quorvel
