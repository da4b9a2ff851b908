#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "runtime/notifier.hpp"
#include "state/app_state.hpp"

namespace quorvel {
namespace {

SecretKey zero_key() { return SecretKey{}; }

TEST(TaskSlot, SecondStartWhileRunningAnswersTheBusyText) {
    AppState state(zero_key());
    auto first = try_start(state.probe_slot, state.task_notify, "probe already running");
    auto second = try_start(state.probe_slot, state.task_notify, "probe already running");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, 1U);
    EXPECT_EQ(task_id(TaskKind::Probe, *first), "probe-1");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "probe already running");
}

TEST(TaskSlot, StopMovesTheGenerationSoIdsJumpByTwo) {
    AppState state(zero_key());
    auto first = try_start(state.ping_slot, state.task_notify, "busy");
    ASSERT_TRUE(first.ok());
    cancel_task_slot(state.ping_slot, state.task_notify);
    EXPECT_FALSE(is_active(state.ping_slot, *first));
    EXPECT_FALSE(finish(state.ping_slot, *first)) << "a stopped task's finish must report cancelled";
    auto second = try_start(state.ping_slot, state.task_notify, "busy");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, 3U);
}

TEST(TaskSlot, NaturalEndKeepsTheGenerationSoIdsStepByOne) {
    AppState state(zero_key());
    auto first = try_start(state.traffic_slot, state.task_notify, "busy");
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(is_active(state.traffic_slot, *first));
    EXPECT_TRUE(finish(state.traffic_slot, *first));
    EXPECT_FALSE(task_slot_running(state.traffic_slot));
    EXPECT_FALSE(finish(state.traffic_slot, *first)) << "finish is once only";
    auto second = try_start(state.traffic_slot, state.task_notify, "busy");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, 2U);
}

TEST(TaskSlot, OldTaskWindingDownNeverClearsItsSuccessor) {
    AppState state(zero_key());
    const auto old_generation = *try_start(state.snmp_slot, state.task_notify, "busy");
    cancel_task_slot(state.snmp_slot, state.task_notify);
    const auto new_generation = *try_start(state.snmp_slot, state.task_notify, "busy");
    EXPECT_FALSE(finish(state.snmp_slot, old_generation));
    EXPECT_TRUE(is_active(state.snmp_slot, new_generation));
}

TEST(TaskSlot, GenerationWrapsPastZero) {
    runtime::Notifier notifier;
    TaskSlot slot(std::numeric_limits<std::uint64_t>::max());
    auto started = try_start(slot, notifier, "busy");
    ASSERT_TRUE(started.ok());
    EXPECT_EQ(*started, 1U);
}

TEST(TaskSlot, CancelOfAnIdleSlotChangesNothing) {
    AppState state(zero_key());
    cancel_task_slot(state.snmp_slot, state.task_notify);
    EXPECT_EQ(state.snmp_slot.generation(), 0U);
    EXPECT_EQ(*try_start(state.snmp_slot, state.task_notify, "busy"), 1U);
}

TEST(TaskSlot, StartAndStopWakeRegisteredWaiters) {
    AppState state(zero_key());
    auto before_start = state.task_notify.register_wait();
    const auto generation = *try_start(state.traceroute_slot, state.task_notify, "busy");
    EXPECT_TRUE(before_start.notified());
    auto before_stop = state.task_notify.register_wait();
    cancel_task_slot(state.traceroute_slot, state.task_notify);
    EXPECT_TRUE(before_stop.notified());
    EXPECT_FALSE(is_active(state.traceroute_slot, generation));
}

TEST(TaskIds, TracerouteUsesItsShortPrefix) {
    EXPECT_EQ(task_id(TaskKind::Traceroute, 7), "trace-7");
    EXPECT_EQ(task_id(TaskKind::Snmp, 18446744073709551615ULL), "snmp-18446744073709551615");
}

TEST(StopTask, KindWordsAreExact) {
    struct Case {
        const char* kind;
        bool known;
    };
    const Case cases[] = {
        {"probe", true}, {"ping", true}, {"traceroute", true}, {"snmp", true}, {"traffic", true},
        {"Probe", false},    // case-sensitive
        {"trace", false},    // the id prefix is not a kind word
        {" ping", false},    // no trimming
        {"", false},
    };
    for (const auto& c : cases) {
        AppState state(zero_key());
        const auto generation = *try_start(state.probe_slot, state.task_notify, "busy");
        auto result = stop_task(state, c.kind);
        EXPECT_EQ(result.ok(), c.known) << c.kind;
        if (!c.known) {
            EXPECT_EQ(result.error(), std::string("unknown task kind: ") + c.kind);
            EXPECT_TRUE(is_active(state.probe_slot, generation)) << "an unknown kind must change nothing";
        }
    }
}

TEST(StopTask, StopsOnlyItsOwnKind) {
    AppState state(zero_key());
    const auto probe = *try_start(state.probe_slot, state.task_notify, "busy");
    const auto ping = *try_start(state.ping_slot, state.task_notify, "busy");
    ASSERT_TRUE(stop_task(state, "ping").ok());
    EXPECT_TRUE(is_active(state.probe_slot, probe));
    EXPECT_FALSE(is_active(state.ping_slot, ping));
}

TEST(Recents, Rules) {
    struct Case {
        std::vector<std::string> list;
        std::vector<std::string> entries;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"a", "r", "b"}, {"r"}, {"r", "a", "b"}},
        {{"y", "z"}, {"x", "y", "x"}, {"x", "y", "z"}},  // a repeat stays at its first place
        {{"A"}, {"a"}, {"a", "A"}},                      // byte comparison, case-sensitive
        {{}, {}, {}},
    };
    for (const auto& c : cases) {
        auto list = c.list;
        if (c.entries.size() == 1) {
            record_recent(list, c.entries.front());
        } else {
            record_recents(list, c.entries);
        }
        EXPECT_EQ(list, c.expected);
    }
}

TEST(Recents, ThirteenthDistinctEntryDropsTheOldest) {
    std::vector<std::string> list;
    for (int i = 0; i < 13; ++i) record_recent(list, "10.0.0." + std::to_string(i));
    ASSERT_EQ(list.size(), MAX_RECENTS);
    EXPECT_EQ(list.front(), "10.0.0.12");
    EXPECT_EQ(list.back(), "10.0.0.1");
}

// The rule as written: each entry, from the last to the first, moves to the
// front; the cut comes once at the end.
std::vector<std::string> recents_by_the_rule(std::vector<std::string> list, const std::vector<std::string>& entries) {
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        std::erase(list, *entry);
        list.insert(list.begin(), *entry);
    }
    if (list.size() > MAX_RECENTS) list.resize(MAX_RECENTS);
    return list;
}

TEST(Recents, SeveralEntriesFollowTheMoveToFrontRule) {
    // Lists around the cut: fewer, exactly and more distinct entries than
    // MAX_RECENTS, repeats inside the entries and of the old list, an old
    // list that already holds a repeat (a hand-edited session).
    std::mt19937 random(7);  // fixed seed: the same cases every run
    for (int round = 0; round < 400; ++round) {
        const auto pick = [&random](int below) {
            return std::uniform_int_distribution<int>(0, below - 1)(random);
        };
        std::vector<std::string> list;
        const int old_count = pick(static_cast<int>(MAX_RECENTS) + 1);
        for (int i = 0; i < old_count; ++i) list.push_back("h" + std::to_string(pick(20)));
        std::vector<std::string> entries;
        const int entry_count = pick(30);
        for (int i = 0; i < entry_count; ++i) entries.push_back("h" + std::to_string(pick(20)));

        auto recorded = list;
        record_recents(recorded, entries);
        EXPECT_EQ(recorded, recents_by_the_rule(list, entries)) << "round " << round;
    }
}

TEST(Recents, HundredThousandTargetsKeepTheFirstTwelveDistinct) {
    // 100,000 targets as the bridge may hand them over: every text given
    // twice (the second time far later), the old recents among them.
    std::vector<std::string> entries;
    constexpr int distinct = 50'000;
    for (int i = 0; i < 2 * distinct; ++i) entries.push_back("10.1." + std::to_string((i % distinct) / 256) + "." +
                                                            std::to_string(i % 256));
    std::vector<std::string> list{"10.1.0.5", "old", "10.1.0.0"};
    record_recents(list, entries);

    std::vector<std::string> expected;
    for (int i = 0; i < static_cast<int>(MAX_RECENTS); ++i) expected.push_back("10.1.0." + std::to_string(i));
    EXPECT_EQ(list, expected) << "the newest first, no repeats, no old entry past the twelve given";
}

TEST(Recents, PushedPingTargetsAskForASave) {
    AppState state(zero_key());
    auto [tx, rx] = runtime::make_channel<SaveRequest>();
    state.persist_tx.replace(tx);
    push_recent_ping_targets(state, {" host ", "", "host"});
    EXPECT_EQ(snapshot_recent_ping_targets(state), (std::vector<std::string>{" host ", "", "host"}));
    auto request = rx.recv_until(std::chrono::steady_clock::now());
    ASSERT_TRUE(request.value.has_value());
    EXPECT_FALSE(request.value->is_flush());
}

}  // namespace
}  // namespace quorvel
