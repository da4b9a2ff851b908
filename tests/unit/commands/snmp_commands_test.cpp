#include "commands/snmp.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatch.hpp"
#include "commands/state.hpp"
#include "commands/tasks.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "services/secret/secret.hpp"
#include "services/snmp_poll/snmp_poll.hpp"
#include "state/app_state.hpp"
#include "support/fake_shell.hpp"
#include "support/fake_snmp_exchange.hpp"
#include "support/snmp_agent.hpp"
#include "support/snmp_wire.hpp"
#include "support/waiting.hpp"

using namespace quorvel::secret;
using namespace quorvel::snmp;
using namespace quorvel::snmp_poll;

namespace quorvel::commands {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using quorvel::testing::FakeSnmpExchange;
using quorvel::testing::run_task;
using Outcome = FakeSnmpExchange::Outcome;

constexpr std::string_view secret = "qv-s3cret-community";

SecretKey key_of(std::uint8_t fill) {
    SecretKey key{};
    key.fill(fill);
    return key;
}

const std::vector<SnmpEntry> agent_entries{{"1.3.6.1.2.1.1.5.0", "agent-a"}, {"1.3.6.1.2.1.1.3.0", "42"}};

class SnmpCommandsTest : public ::testing::Test {
protected:
    SnmpCommandsTest() {
        m_app.states().manage(m_state);
        auto [tx, rx] = runtime::make_channel<SaveRequest>();
        m_state->persist_tx.replace(std::move(tx));
        m_saves.emplace(std::move(rx));
    }

    Answer get(Json args, const std::shared_ptr<FakeSnmpExchange>& fake) {
        return run_task(m_runtime, snmp_get(m_app, Request{"snmp_get", Json{{"args", std::move(args)}}, nullptr},
                                            fake->exchange()));
    }

    Answer start(Json args, const std::shared_ptr<FakeSnmpExchange>& fake,
                 std::chrono::steady_clock::duration interval = 10ms) {
        return run_task(m_runtime, snmp_start(m_app, Request{"snmp_start", Json{{"args", std::move(args)}}, nullptr},
                                              fake->exchange(), interval));
    }

    std::size_t take_saves() {
        std::size_t count = 0;
        while (m_saves->recv_until(std::chrono::steady_clock::now()).status == runtime::RecvStatus::Received) ++count;
        return count;
    }

    [[nodiscard]] std::optional<std::string> community_of(const std::string& host) const {
        const auto stored = m_state->snmp_communities.snapshot();
        const auto found = stored.find(host);
        if (found == stored.end()) return std::nullopt;
        return decode_stored_secret(key_of(3), found->second);
    }

    void stop_and_wait() {
        cancel_task_slot(m_state->snmp_slot, m_state->task_notify);
        ASSERT_TRUE(m_app.wait_for_events(snmp_done_event, 1, 5000ms));
    }

    shell::FakeAppHandle m_app;
    std::shared_ptr<AppState> m_state = std::make_shared<AppState>(key_of(3));
    std::optional<runtime::Receiver<SaveRequest>> m_saves;
    runtime::Runtime m_runtime{2};
};

// ---------------------------------------------------------------- snmp_get

TEST_F(SnmpCommandsTest, AGetAnswersTheEntriesAndRemembersCommunityAndDevice) {
    const auto fake = std::make_shared<FakeSnmpExchange>(std::deque<Outcome>{agent_entries});
    const auto answer = get({{"host", "10.0.0.5"}, {"community", secret}}, fake);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text,
              R"([{"oid":"1.3.6.1.2.1.1.5.0","value":"agent-a"},{"oid":"1.3.6.1.2.1.1.3.0","value":"42"}])");
    ASSERT_EQ(fake->call_count(), 1U);
    EXPECT_EQ(fake->calls()[0].oids, effective_oids({})) << "no OIDs: the default three";
    EXPECT_EQ(community_of("10.0.0.5"), std::string(secret));
    const auto devices = snmp_devices_snapshot(*m_state);
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_EQ(devices[0].host, "10.0.0.5");
    EXPECT_EQ(devices[0].sys_name, "agent-a");
    EXPECT_TRUE(devices[0].online);
    EXPECT_EQ(take_saves(), 2U) << "one for the community, one for the device";
}

TEST_F(SnmpCommandsTest, AFailedGetChangesNothing) {
    upsert_snmp_device(*m_state, SnmpDevice{.host = "10.0.0.5", .sys_name = "old", .last_seen = 9, .online = true});
    remember_snmp_community(*m_state, "10.0.0.5", "old-community");
    static_cast<void>(take_saves());
    const auto fake = std::make_shared<FakeSnmpExchange>(std::deque<Outcome>{Error{"ReceiveError"}});
    const auto answer = get({{"host", "10.0.0.5"}, {"community", secret}}, fake);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "ReceiveError");
    EXPECT_EQ(snmp_devices_snapshot(*m_state),
              (std::vector<SnmpDevice>{{.host = "10.0.0.5", .sys_name = "old", .last_seen = 9, .online = true}}));
    EXPECT_EQ(community_of("10.0.0.5"), "old-community");
    EXPECT_EQ(take_saves(), 0U);
}

TEST_F(SnmpCommandsTest, DevicesAreKeyedByTheHostAsTypedCommunitiesByTheTrimmedHost) {
    struct Step {
        Json args;
        std::vector<SnmpEntry> entries;
    };
    const Step steps[] = {
        {{{"host", "10.0.0.5"}, {"community", "a"}}, agent_entries},
        {{{"host", " 10.0.0.5 "}, {"community", "b"}}, agent_entries},
        // Custom OIDs without sysName replace the record with no name.
        {{{"host", "10.0.0.5"}, {"community", "c"}, {"oids", {"1.3.6.1.2.1.1.3.0"}}}, {{"1.3.6.1.2.1.1.3.0", "43"}}},
        // An empty community succeeds but is not remembered.
        {{{"host", " 10.0.0.5 "}, {"community", ""}}, {{"1.3.6.1.2.1.1.5.0", "renamed"}}},
    };
    for (const auto& step : steps) {
        const auto fake = std::make_shared<FakeSnmpExchange>(std::deque<Outcome>{step.entries});
        const auto answer = get(step.args, fake);
        ASSERT_TRUE(answer.ok) << answer.text;
    }
    const auto devices = snmp_devices_snapshot(*m_state);
    ASSERT_EQ(devices.size(), 2U);
    EXPECT_EQ(devices[0].host, "10.0.0.5");
    EXPECT_EQ(devices[0].sys_name, std::nullopt);
    EXPECT_EQ(devices[1].host, " 10.0.0.5 ");
    EXPECT_EQ(devices[1].sys_name, "renamed");
    // Communities, unlike device records, are keyed by the trimmed host: the
    // last non-empty one given for either spelling is the one kept.
    EXPECT_EQ(community_of("10.0.0.5"), "c");
    EXPECT_EQ(community_of(" 10.0.0.5 "), std::nullopt);
}

TEST_F(SnmpCommandsTest, ArgumentErrorsAreAnswered) {
    const auto fake = std::make_shared<FakeSnmpExchange>(std::deque<Outcome>{agent_entries});
    struct Case {
        Json body;
        std::string text;
    };
    const Case cases[] = {
        {Json::object(), "invalid args `args` for command `snmp_get`: command snmp_get missing required key args"},
        {{{"args", {{"host", "h"}}}}, "invalid args `args` for command `snmp_get`: missing field `community`"},
        {{{"args", {{"host", "h"}, {"community", "c"}, {"oids", {1}}}}},
         "invalid args `args` for command `snmp_get`: invalid type: integer `1`, expected a string"},
        {{{"args", Json::array({"h"})}},
         "invalid args `args` for command `snmp_get`: invalid length 1, expected struct SnmpGetArgs with 3 elements"},
    };
    for (const auto& c : cases) {
        const auto answer =
            run_task(m_runtime, snmp_get(m_app, Request{"snmp_get", c.body, nullptr}, fake->exchange()));
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, c.text);
    }
    EXPECT_EQ(fake->call_count(), 0U);
    const auto array_form = run_task(
        m_runtime, snmp_get(m_app, Request{"snmp_get", Json{{"args", Json::array({"h", "c"})}}, nullptr},
                            fake->exchange()));
    EXPECT_TRUE(array_form.ok) << array_form.text;
}

// ---------------------------------------------------------------- snmp_start

TEST_F(SnmpCommandsTest, AStartClaimsTheSlotAndRemembersTheCommunityAtOnce) {
    const auto fake = std::make_shared<FakeSnmpExchange>(std::deque<Outcome>{Error{"ReceiveError"}});
    fake->close_gate();  // the first cycle has not answered when we look
    const auto answer = start({{"host", " agent "}, {"community", secret}}, fake);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "\"snmp-1\"");
    EXPECT_EQ(m_state->snmp_host.snapshot(), " agent ");
    EXPECT_EQ(community_of("agent"), std::string(secret)) << "stored (under the trimmed host) before any cycle succeeds";

    const auto busy = start({{"host", "other"}, {"community", "x"}}, fake);
    EXPECT_FALSE(busy.ok);
    EXPECT_EQ(busy.text, "snmp poll already running");
    EXPECT_EQ(m_state->snmp_host.snapshot(), " agent ") << "a refused start changes nothing";
    EXPECT_EQ(community_of("other"), std::nullopt);

    fake->open();
    stop_and_wait();
    m_app.clear_events();
    const auto again = start({{"host", "agent"}, {"community", "c"}}, fake);
    EXPECT_EQ(again.text, "\"snmp-3\"") << "a stop moves the generation on, the next start once more";
    stop_and_wait();
    EXPECT_EQ(m_state->snmp_host.snapshot(), "agent") << "the text outlives the task";
}

TEST_F(SnmpCommandsTest, AStartWithAnEmptyHostReportsEachCycle) {
    // The real exchange: the host rules fail before any socket is opened.
    const auto answer = run_task(
        m_runtime, snmp_start(m_app, Request{"snmp_start", Json{{"args", {{"host", ""}, {"community", ""}}}}, nullptr},
                              real_snmp_exchange(), 10ms));
    ASSERT_TRUE(answer.ok) << answer.text;
    ASSERT_TRUE(m_app.wait_for_events(snmp_error_event, 3, 5000ms));
    stop_and_wait();
    const auto error = Json::parse(m_app.events_named(snmp_error_event).at(0).payload_json);
    EXPECT_EQ(error, (Json{{"taskId", "snmp-1"}, {"host", ""}, {"message", "empty host"}}));
    const auto devices = snmp_devices_snapshot(*m_state);
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_EQ(devices[0].host, "");
    EXPECT_FALSE(devices[0].online);
    EXPECT_TRUE(m_state->snmp_communities.snapshot().empty());
}

// The community is a secret: whatever the agent answers, it shows up in no
// event, no answer and no running-task entry, and is stored only encrypted.
TEST_F(SnmpCommandsTest, TheCommunityNeverLeavesInTheClear) {
    std::atomic<int> answered{0};
    quorvel::testing::LoopbackAgent agent([&](const std::vector<std::uint8_t>& request)
                                              -> std::optional<std::vector<std::uint8_t>> {
        // Right, then wrong community, then a broken message, in turn: one
        // request a cycle.
        const int turn = answered++ % 3;
        const auto id = quorvel::testing::request_id_of(request);
        if (turn == 0) {
            return quorvel::testing::message(secret, id, {quorvel::testing::binding(quorvel::testing::sys_name_oid(),
                                                                                     quorvel::testing::octets("n"))});
        }
        if (turn == 1) return quorvel::testing::message("wrong", id, {});
        return std::vector<std::uint8_t>{0x30, 0x05};
    });
    const auto host = agent.target();
    const auto started = run_task(
        m_runtime,
        snmp_start(m_app,
                   Request{"snmp_start",
                           Json{{"args", {{"host", host}, {"community", secret}, {"oids", {"1.3.6.1.2.1.1.5.0"}}}}},
                           nullptr},
                   real_snmp_exchange(), 10ms));
    ASSERT_TRUE(started.ok) << started.text;
    ASSERT_TRUE(quorvel::testing::eventually([&] { return m_app.events().size() >= 4; }));
    for (const auto& task : running_task_entries(*m_state)) {
        EXPECT_EQ(task.label.find(secret), std::string::npos);
        EXPECT_EQ(task.detail.find(secret), std::string::npos);
    }
    stop_and_wait();

    const auto got = run_task(
        m_runtime, snmp_get(m_app, Request{"snmp_get", Json{{"args", {{"host", host}, {"community", secret}}}}, nullptr},
                            real_snmp_exchange()));
    EXPECT_EQ(got.text.find(secret), std::string::npos) << got.text;

    EXPECT_GE(m_app.events_named(snmp_update_event).size(), 1U);
    EXPECT_GE(m_app.events_named(snmp_error_event).size(), 2U);
    for (const auto& event : m_app.events()) {
        EXPECT_EQ(event.payload_json.find(secret), std::string::npos) << event.name << " " << event.payload_json;
    }
    for (const auto& [stored_host, stored] : m_state->snmp_communities.snapshot()) {
        EXPECT_TRUE(stored.starts_with("v2:")) << stored_host;
        EXPECT_EQ(stored.find(secret), std::string::npos);
    }
    EXPECT_EQ(community_of(host), std::string(secret)) << "the page may still read it back";
}

TEST_F(SnmpCommandsTest, BothCommandsAreInTheTable) {
    for (const std::string_view name : {"snmp_get", "snmp_start"}) {
        const CommandEntry* entry = find_command(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->road, Road::Spawned);
    }
}

}  // namespace
}  // namespace quorvel::commands
