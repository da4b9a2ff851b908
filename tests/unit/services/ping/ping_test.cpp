// The ping monitor's pure parts, and its loops against a fake network.
#include "services/ping/ping.hpp"
#include "state/task_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "state/task_slot.hpp"
#include "support/ping_monitor.hpp"
#include "support/waiting.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Behaviour;
using testing::PingMonitorTest;

constexpr auto event_limit = testing::ping_event_limit;
constexpr auto quiet_after_done = 200ms;
using ping::PingStartArgs;
using ping::PingTargetStats;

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
    EXPECT_EQ(to_json_text(task_done_payload(TaskKind::Ping, "ping-1", true)),
              R"({"cancelled":true,"taskId":"ping-1"})");
}

// ------------------------------------------------------------------ the monitor

TEST_F(PingMonitorTest, EveryTargetIsProbedAtOnceAndReported) {
    auto& clock = use_test_clock();
    m_net->set("silent", Behaviour{.kind = Behaviour::Kind::Silent});
    const auto id = started({"up", "silent"}, "icmp", 1, 8443);
    // The first probe goes out at once: the clock has not moved.
    ASSERT_TRUE(wait_updates_for("up", 1));
    ASSERT_TRUE(wait_updates_for("silent", 1));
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

    // One probe per interval: the second a second after the first.
    EXPECT_EQ(m_net->started_for("up"), 1);
    clock.advance(1s);
    ASSERT_TRUE(wait_updates_for("up", 2));
    EXPECT_EQ(m_net->started_for("up"), 2);
    stop();
    ASSERT_TRUE(m_app.wait_for_events(ping::done_event, 1, event_limit));
    EXPECT_EQ(events().back().payload, task_done_payload(TaskKind::Ping, id, true));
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

TEST_F(PingMonitorTest, WithoutIcmpAnIcmpRunProbesByTcpAndSaysSo) {
    m_net->set("open", Behaviour{.kind = Behaviour::Kind::Answer, .rtt_ms = 0.7});
    m_net->set("closed", Behaviour{.kind = Behaviour::Kind::Refused});
    m_net->set_icmp_available(false);
    static_cast<void>(started({"open", "closed"}, "icmp", 1, 8443));
    ASSERT_TRUE(wait_updates_for("open", 1));
    ASSERT_TRUE(wait_updates_for("closed", 1));
    EXPECT_EQ(m_net->icmp_probes(), 0) << "no echo is tried without a socket";
    EXPECT_EQ(m_net->last_tcp_port(), 8443);
    for (const auto* target : {"open", "closed"}) {
        const auto update = updates_for(target).front();
        EXPECT_EQ(update["mode"], "tcp") << target << ": the sample says how it was taken";
        EXPECT_EQ(update["modeFallback"], true) << target;
        EXPECT_EQ(update["tcpPort"], 8443) << target;
    }
    EXPECT_EQ(updates_for("open").front()["rttMs"], 0.7);
    EXPECT_EQ(updates_for("closed").front()["status"], "timeout");

    // Once ICMP can be had again, the same run goes back to echoes.
    m_net->set_icmp_available(true);
    ASSERT_TRUE(wait_updates_for("open", 3));
    const auto last = updates_for("open").back();
    EXPECT_EQ(last["mode"], "icmp");
    EXPECT_EQ(last["modeFallback"], false);
    EXPECT_GT(m_net->icmp_probes(), 0);
}

TEST_F(PingMonitorTest, ATcpRunIsNoFallbackWhateverIcmpCanDo) {
    m_net->set_icmp_available(false);
    static_cast<void>(started({"open"}, "tcp", 1, 22));
    ASSERT_TRUE(wait_updates_for("open", 1));
    const auto update = updates_for("open").front();
    EXPECT_EQ(update["mode"], "tcp");
    EXPECT_EQ(update["modeFallback"], false);
}

TEST_F(PingMonitorTest, ASlowProbeIsFollowedAtOnce) {
    auto& clock = use_test_clock();
    m_net->set("slow", Behaviour{.kind = Behaviour::Kind::Hold});
    static_cast<void>(started({"slow"}));
    ASSERT_TRUE(testing::eventually([&] { return m_net->held() == 1; }));
    // A probe that took longer than the interval: the next one follows with
    // no further wait, while the clock stands still.
    clock.advance(1200ms);
    m_net->release_held();
    ASSERT_TRUE(wait_updates_for("slow", 1));
    ASSERT_TRUE(testing::eventually([&] { return m_net->started_for("slow") == 2 && m_net->held() == 1; }));
    // One that took 400 ms of the 1 s interval waits out the other 600.
    clock.advance(400ms);
    m_net->release_held();
    ASSERT_TRUE(wait_updates_for("slow", 2));
    clock.advance(599ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(m_net->started_for("slow"), 2) << "the rest of the interval was cut short";
    clock.advance(1ms);
    EXPECT_TRUE(testing::eventually([&] { return m_net->started_for("slow") == 3; }));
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
    auto& clock = use_test_clock();
    m_net->set("b", Behaviour{.kind = Behaviour::Kind::Silent});
    static_cast<void>(started({"a", "b"}));
    ASSERT_TRUE(wait_updates_for("b", 1));
    clock.advance(1s);
    ASSERT_TRUE(wait_updates_for("b", 2));
    ASSERT_TRUE(wait_updates_for("a", 2));
    set_targets({"a"});
    std::this_thread::sleep_for(50ms);
    const auto before = updates_for("b").size();
    // A whole interval later the kept target has been probed again...
    clock.advance(1s);
    ASSERT_TRUE(wait_updates_for("a", 3));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(updates_for("b").size(), before);  // ... and the removed one not
    EXPECT_GE(updates_for("a").size(), 2U);

    m_net->set("b", Behaviour{.kind = Behaviour::Kind::Answer});
    set_targets({"a", "b"});
    ASSERT_TRUE(wait_updates_for("b", before + 1));  // probed at once: the clock has not moved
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
    auto& clock = use_test_clock();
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
    // Every target is probed in each of the next two passes...
    for (std::size_t pass = 1; pass <= 2; ++pass) {
        clock.advance(1s);
        for (const auto& target : all) EXPECT_TRUE(wait_updates_for(target, pass)) << target << ", pass " << pass;
    }
    // ... and once a pass: no doubled loops (one answer of the last re-add
    // may land after the clear).
    std::this_thread::sleep_for(50ms);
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
    auto& clock = use_test_clock();
    const auto first = started({"a"});
    ASSERT_TRUE(wait_updates_for("a", 1));
    clock.advance(1s);
    ASSERT_TRUE(wait_updates_for("a", 2));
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
    auto& clock = use_test_clock();
    static_cast<void>(started({"a"}));
    ASSERT_TRUE(wait_updates_for("a", 1));
    for (int i = 0; i < 20; ++i) {
        // Another kind's stop, and a list change that keeps the target.
        cancel_task_slot(m_state->traffic_slot, m_state->task_notify);
        set_targets({"a", "other"});
        set_targets({"a"});
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(m_net->started_for("a"), 1) << "a wake ended the wait before its interval";
    clock.advance(1s);
    ASSERT_TRUE(wait_updates_for("a", 2));
    EXPECT_EQ(updates_for("a").size(), 2U);
}

}  // namespace
}  // namespace quorvel

