#include "services/snmp_poll/snmp_poll.hpp"
#include "state/task_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/decode.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "state/task_slot.hpp"
#include "support/fake_shell.hpp"
#include "support/fake_snmp_exchange.hpp"
#include "support/waiting.hpp"

using namespace quorvel::snmp;
using namespace quorvel::snmp_poll;

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using testing::FakeSnmpExchange;
using Outcome = FakeSnmpExchange::Outcome;

// ---------------------------------------------------------------- arguments

TEST(SnmpPollArgs, DecodeWithDefaultsAndTheirTexts) {
    struct Case {
        const char* what;
        Json value;
        std::optional<SnmpStartArgs> args;
        std::string error;
    };
    const Case cases[] = {
        {"host and community", Json{{"host", "10.0.0.5"}, {"community", "c"}},
         SnmpStartArgs{"10.0.0.5", "c", 30, {}}, ""},
        {"every field", Json{{"host", "h"}, {"community", ""}, {"intervalSecs", 60}, {"oids", {"1.3"}}},
         SnmpStartArgs{"h", "", 60, {"1.3"}}, ""},
        {"the array form", Json::array({"h", "c", 7}), SnmpStartArgs{"h", "c", 7, {}}, ""},
        {"no community", Json{{"host", "h"}}, std::nullopt, "missing field `community`"},
        {"a short array", Json::array({"h"}), std::nullopt,
         "invalid length 1, expected struct SnmpStartArgs with 4 elements"},
        {"a long array", Json::array({"h", "c", 5, Json::array(), 1}), std::nullopt,
         "invalid length 5, expected fewer elements in array"},
        {"a null interval", Json{{"host", "h"}, {"community", "c"}, {"intervalSecs", nullptr}}, std::nullopt,
         "invalid type: null, expected u32"},
        {"a negative interval", Json{{"host", "h"}, {"community", "c"}, {"intervalSecs", -1}}, std::nullopt,
         "invalid value: integer `-1`, expected u32"},
        {"an interval beyond 32 bits", Json{{"host", "h"}, {"community", "c"}, {"intervalSecs", 4294967296LL}},
         std::nullopt, "invalid value: integer `4294967296`, expected u32"},
        {"an interval with a fraction", Json{{"host", "h"}, {"community", "c"}, {"intervalSecs", 5.5}},
         std::nullopt, "invalid type: floating point `5.5`, expected u32"},
        {"OIDs as one text", Json{{"host", "h"}, {"community", "c"}, {"oids", "1.3"}}, std::nullopt,
         "invalid type: string \"1.3\", expected a sequence"},
        {"a number as host", Json{{"host", 5}, {"community", "c"}}, std::nullopt,
         "invalid type: integer `5`, expected a string"},
        {"null", Json(nullptr), std::nullopt, "invalid type: null, expected struct SnmpStartArgs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto decoded = decode_value<SnmpStartArgs>(c.value);
        if (c.args) {
            ASSERT_TRUE(decoded.ok()) << decoded.error();
            EXPECT_EQ(*decoded, *c.args);
        } else {
            ASSERT_FALSE(decoded.ok());
            EXPECT_EQ(decoded.error(), c.error);
        }
    }
}

TEST(SnmpPollArgs, TheIntervalIsAtLeastFiveSecondsAndTheOidsDefault) {
    struct Case {
        std::uint32_t interval_secs;
        std::chrono::seconds interval;
    };
    const Case cases[] = {{0, 5s}, {1, 5s}, {4, 5s}, {5, 5s}, {6, 6s}, {30, 30s}, {60, 60s},
                          {4294967295U, std::chrono::seconds(4294967295LL)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval_secs);
        const auto plan = snmp_poll_plan(SnmpStartArgs{"h", "c", c.interval_secs, {}});
        EXPECT_EQ(plan.interval, c.interval);
        EXPECT_EQ(plan.oids, effective_oids({}));
    }
    const auto given = snmp_poll_plan(SnmpStartArgs{" h ", "c", 5, {"1.3.6.1.2.1.1.5.0"}});
    EXPECT_EQ(given.host, " h ");
    EXPECT_EQ(given.oids, Strings{"1.3.6.1.2.1.1.5.0"});
}

// ---------------------------------------------------------------- records and payloads

TEST(SnmpPollRecords, AFailedCycleKeepsWhatTheLastSuccessLearned) {
    const std::vector<SnmpDevice> devices{
        {.host = "a", .sys_name = "A", .last_seen = 100, .online = true},
        {.host = "b", .sys_name = std::nullopt, .last_seen = 50, .online = false},
    };
    struct Case {
        std::string host;
        SnmpDevice expected;
    };
    const Case cases[] = {
        {"a", {.host = "a", .sys_name = "A", .last_seen = 100, .online = false}},
        {"b", {.host = "b", .sys_name = std::nullopt, .last_seen = 50, .online = false}},
        {"c", {.host = "c", .sys_name = std::nullopt, .last_seen = 999, .online = false}},
        {" a", {.host = " a", .sys_name = std::nullopt, .last_seen = 999, .online = false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(offline_device(devices, c.host, 999), c.expected);
    }
}

TEST(SnmpPollRecords, PayloadsKeepTheirKeyOrders) {
    const SnmpUpdate update{.host = "h",
                            .sys_name = std::nullopt,
                            .entries = {{"1.3.6.1.2.1.1.3.0", "5"}},
                            .timestamp = 17,
                            .task_id = "snmp-1"};
    EXPECT_EQ(to_json_text(encode_record(update)),
              R"({"host":"h","sysName":null,"entries":[{"oid":"1.3.6.1.2.1.1.3.0","value":"5"}],)"
              R"("timestamp":17,"taskId":"snmp-1"})");
    EXPECT_EQ(to_json_text(snmp_error_payload("snmp-1", "h", "ReceiveError")),
              R"({"host":"h","message":"ReceiveError","taskId":"snmp-1"})");
    EXPECT_EQ(to_json_text(task_done_payload(TaskKind::Snmp, "snmp-1", true)),
              R"({"cancelled":true,"taskId":"snmp-1"})");
}

// ---------------------------------------------------------------- the loop

const std::vector<SnmpEntry> named_a{{"1.3.6.1.2.1.1.5.0", "A"}, {"1.3.6.1.2.1.1.3.0", "12"}};
const std::vector<SnmpEntry> unnamed{{"1.3.6.1.2.1.1.3.0", "13"}};

constexpr auto quick = 10ms;

class SnmpPollLoop : public ::testing::Test {
protected:
    // Starts a poller over `script` on the test's own runtime; returns once
    // it is spawned.
    std::shared_ptr<FakeSnmpExchange> start(std::deque<Outcome> script, std::string host = "h",
                                            std::chrono::steady_clock::duration interval = quick) {
        auto fake = std::make_shared<FakeSnmpExchange>(std::move(script), m_state);
        auto generation = try_start(m_state->snmp_slot, m_state->task_notify, "busy");
        EXPECT_TRUE(generation.ok());
        m_generation = *generation;
        m_id = task_id(TaskKind::Snmp, m_generation);
        runtime::spawn(m_runtime.executor(),
                       run_snmp_poll(m_state, m_app, m_generation, m_id,
                                     SnmpPollPlan{std::move(host), "c", effective_oids({}), interval},
                                     fake->exchange()));
        return fake;
    }

    void stop() { cancel_task_slot(m_state->snmp_slot, m_state->task_notify); }

    bool wait_done(std::chrono::milliseconds limit = 5000ms) {
        return m_app.wait_for_events(snmp_done_event, 1, limit);
    }

    // The names of the events so far, in order.
    [[nodiscard]] Strings event_names() const {
        Strings names;
        for (const auto& event : m_app.events()) names.push_back(event.name);
        return names;
    }

    // Nothing more arrives for a while after the done event.
    void expect_quiet_after_done() {
        const auto count = m_app.events().size();
        std::this_thread::sleep_for(quick * 10);
        EXPECT_EQ(m_app.events().size(), count);
        EXPECT_EQ(m_app.events().back().name, snmp_done_event);
    }

    shell::FakeAppHandle m_app;
    std::shared_ptr<AppState> m_state = std::make_shared<AppState>(SecretKey{});
    runtime::Runtime m_runtime{2};
    std::uint64_t m_generation = 0;
    std::string m_id;
};

TEST_F(SnmpPollLoop, EachCycleReportsAndRecordsOnlineOrOffline) {
    const auto fake = start({named_a, Error{"ReceiveError"}, unnamed, Error{"ReceiveError"}});
    ASSERT_TRUE(quorvel::testing::eventually([&] { return fake->call_count() >= 5; }));
    stop();
    ASSERT_TRUE(wait_done());

    const auto calls = fake->calls();
    // What each cycle left behind, as the next cycle found it.
    ASSERT_GE(calls.size(), 5U);
    EXPECT_TRUE(calls[0].devices_before.empty());
    ASSERT_EQ(calls[1].devices_before.size(), 1U);
    const SnmpDevice after_success = calls[1].devices_before[0];
    EXPECT_EQ(after_success.sys_name, "A");
    EXPECT_TRUE(after_success.online);
    EXPECT_GT(after_success.last_seen, 0U);
    const SnmpDevice after_failure = calls[2].devices_before.at(0);
    EXPECT_EQ(after_failure, (SnmpDevice{.host = "h", .sys_name = "A", .last_seen = after_success.last_seen,
                                          .online = false}));
    const SnmpDevice after_unnamed = calls[3].devices_before.at(0);
    EXPECT_EQ(after_unnamed.sys_name, std::nullopt) << "the record follows the cycle's own answer";
    EXPECT_TRUE(after_unnamed.online);
    EXPECT_EQ(calls[4].devices_before.at(0).online, false);
    for (const auto& call : calls) {
        EXPECT_EQ(call.host, "h");
        EXPECT_EQ(call.community, "c");
        EXPECT_EQ(call.oids, effective_oids({}));
    }

    // One event per cycle, then done: as many updates and errors as cycles.
    const auto names = event_names();
    ASSERT_EQ(names.size(), calls.size() + 1);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // The script: success, failure, success, then failures.
        EXPECT_EQ(names[i], i == 0 || i == 2 ? snmp_update_event : snmp_error_event) << i;
    }
    const auto updates = m_app.events_named(snmp_update_event);
    const auto first = Json::parse(updates.at(0).payload_json);
    EXPECT_EQ(first["host"], "h");
    EXPECT_EQ(first["sysName"], "A");
    EXPECT_EQ(first["taskId"], m_id);
    EXPECT_EQ(first["entries"].size(), 2U);
    EXPECT_EQ(Json::parse(updates.at(1).payload_json)["sysName"], nullptr);
    const auto errors = m_app.events_named(snmp_error_event);
    EXPECT_EQ(Json::parse(errors.at(0).payload_json),
              (Json{{"taskId", m_id}, {"host", "h"}, {"message", "ReceiveError"}}));
    EXPECT_EQ(Json::parse(m_app.events().back().payload_json), (Json{{"taskId", m_id}, {"cancelled", true}}));
    EXPECT_FALSE(task_slot_running(m_state->snmp_slot));
}

TEST_F(SnmpPollLoop, AHostWithoutARecordIsRecordedAtItsFirstFailure) {
    const auto before = now_unix_secs();
    const auto fake = start({Error{"ReceiveError"}});
    ASSERT_TRUE(quorvel::testing::eventually([&] { return fake->call_count() >= 2; }));
    stop();
    ASSERT_TRUE(wait_done());
    const auto devices = snmp_devices_snapshot(*m_state);
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_EQ(devices[0].sys_name, std::nullopt);
    EXPECT_FALSE(devices[0].online);
    EXPECT_GE(devices[0].last_seen, before);
    EXPECT_LE(devices[0].last_seen, now_unix_secs());
    EXPECT_EQ(m_app.events_named(snmp_error_event).size(), fake->call_count()) << "one error per failed cycle";
}

TEST_F(SnmpPollLoop, AStopDuringTheWaitEndsTheTaskAtOnce) {
    const auto fake = start({named_a}, "h", 60s);
    ASSERT_TRUE(m_app.wait_for_events(snmp_update_event, 1, 5000ms));
    const auto stopped = std::chrono::steady_clock::now();
    stop();
    ASSERT_TRUE(wait_done(2000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
    EXPECT_EQ(fake->call_count(), 1U);
    EXPECT_EQ(event_names(), (Strings{"snmp:update", "snmp:done"}));
    EXPECT_EQ(Json::parse(m_app.events().back().payload_json)["cancelled"], true);
    expect_quiet_after_done();
}

TEST_F(SnmpPollLoop, AStopDuringTheExchangeLetsThatCycleReportFirst) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "a failing cycle" : "a successful cycle");
        m_app.clear_events();
        auto script = fails ? std::deque<Outcome>{Error{"ReceiveError"}} : std::deque<Outcome>{named_a};
        auto fake = std::make_shared<FakeSnmpExchange>(std::move(script), m_state);
        fake->close_gate();
        auto generation = try_start(m_state->snmp_slot, m_state->task_notify, "busy");
        ASSERT_TRUE(generation.ok());
        const auto id = task_id(TaskKind::Snmp, *generation);
        runtime::spawn(m_runtime.executor(),
                       run_snmp_poll(m_state, m_app, *generation, id,
                                     SnmpPollPlan{"h", "c", effective_oids({}), quick}, fake->exchange()));
        ASSERT_TRUE(quorvel::testing::eventually([&] { return fake->call_count() == 1; }));
        stop();
        std::this_thread::sleep_for(quick * 5);
        EXPECT_TRUE(m_app.events().empty()) << "nothing before the held exchange ends";
        fake->open();
        ASSERT_TRUE(wait_done());
        EXPECT_EQ(event_names(), (Strings{fails ? "snmp:error" : "snmp:update", "snmp:done"}));
        EXPECT_EQ(fake->call_count(), 1U) << "no cycle starts after the stop";
        expect_quiet_after_done();
    }
}

TEST_F(SnmpPollLoop, ANewerStartRetiresTheOldTaskAsCancelled) {
    const auto fake = start({named_a}, "h", 60s);
    ASSERT_TRUE(m_app.wait_for_events(snmp_update_event, 1, 5000ms));
    stop();
    const auto newer = try_start(m_state->snmp_slot, m_state->task_notify, "busy");
    ASSERT_TRUE(newer.ok());
    EXPECT_EQ(*newer, m_generation + 2);
    ASSERT_TRUE(wait_done());
    EXPECT_EQ(Json::parse(m_app.events().back().payload_json)["cancelled"], true);
    EXPECT_TRUE(task_slot_running(m_state->snmp_slot)) << "the old task's finish leaves the newer owner alone";
    EXPECT_TRUE(is_active(m_state->snmp_slot, *newer));
}

TEST_F(SnmpPollLoop, AStopBeforeTheFirstCheckRunsNoCycle) {
    auto fake = std::make_shared<FakeSnmpExchange>(std::deque<Outcome>{named_a}, m_state);
    auto generation = try_start(m_state->snmp_slot, m_state->task_notify, "busy");
    ASSERT_TRUE(generation.ok());
    stop();
    quorvel::testing::run_task(m_runtime, run_snmp_poll(m_state, m_app, *generation, "snmp-1",
                                                        SnmpPollPlan{"h", "c", effective_oids({}), quick},
                                                        fake->exchange()));
    EXPECT_EQ(fake->call_count(), 0U);
    EXPECT_EQ(event_names(), Strings{"snmp:done"});
}

}  // namespace
}  // namespace quorvel
