// The ping monitor against the bed's hosts, through "ping_start" and the
// real probes: ICMP to a host that answers, one that ignores echo and an
// address nobody holds (in whichever socket kind the runner set up), TCP to
// an open, a refused and a filtered port, a target list changed while the
// monitor runs, and the ids and numbers across a stop.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "commands/ping.hpp"
#include "commands/state.hpp"
#include "net/lan.hpp"
#include "runtime/runtime.hpp"
#include "services/network/network.hpp"
#include "services/ping/ping.hpp"
#include "state/app_state.hpp"
#include "state/task_slot.hpp"
#include "support/fake_shell.hpp"
#include "support/ping_events.hpp"
#include "support/waiting.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ping_updates_for;
using testing::wait_ping_updates;

constexpr std::size_t test_workers = 2;
// A reply on the bridge takes well under a millisecond.
constexpr double live_rtt_bound_ms = 100.0;
constexpr auto refused_bound = 300ms;
// Two rounds of probes that time out after 2 s each.
constexpr auto two_rounds = 4s + lan::slack;
constexpr auto done_limit = 3s;

class PingLanTest : public ::testing::Test {
protected:
    PingLanTest() { m_app.states().manage(m_state); }
    ~PingLanTest() override {
        cancel_task_slot(m_state->ping_slot, m_state->task_notify);
        static_cast<void>(m_app.wait_for_events(ping::done_event, m_runs, done_limit));
    }

    Answer start(const std::vector<std::string>& targets, std::string mode, std::uint16_t port = 443) {
        Json args = Json::object();
        args["targets"] = targets;
        args["mode"] = std::move(mode);
        args["tcpPort"] = port;
        args["intervalSecs"] = 1;
        Json body = Json::object();
        body["args"] = std::move(args);
        const Request request{"ping_start", std::move(body), nullptr};
        auto answer = testing::run_task(m_runtime, commands::ping_start_command(m_app, request));
        if (answer.ok) ++m_runs;
        return answer;
    }
    std::string started(const std::vector<std::string>& targets, std::string mode, std::uint16_t port = 443) {
        const auto answer = start(targets, std::move(mode), port);
        EXPECT_TRUE(answer.ok) << answer.text;
        return answer.ok ? Json::parse(answer.text).get<std::string>() : std::string();
    }
    void set_targets(const std::vector<std::string>& targets) {
        Json body = Json::object();
        body["targets"] = targets;
        const Request request{"set_ping_targets", std::move(body), nullptr};
        EXPECT_TRUE(commands::set_ping_targets_command(m_app, request).ok);
    }
    void stop() {
        cancel_task_slot(m_state->ping_slot, m_state->task_notify);
        ASSERT_TRUE(m_app.wait_for_events(ping::done_event, m_runs, done_limit));
    }

    runtime::Runtime m_runtime{test_workers};
    shell::FakeAppHandle m_app;
    std::shared_ptr<AppState> m_state = std::make_shared<AppState>(SecretKey{});
    std::size_t m_runs = 0;
};

TEST_F(PingLanTest, IcmpToAnsweringIgnoringAndAbsentHosts) {
    const std::string web(lan::web), quiet(lan::quiet), absent(lan::absent);
    static_cast<void>(started({web, quiet, absent}, "icmp"));
    for (const auto& target : {web, quiet, absent}) {
        ASSERT_TRUE(wait_ping_updates(m_app, target, 2, two_rounds)) << target;
    }
    // The shared client is the kind the namespace allows.
    const auto client = network::icmp_client();
    ASSERT_NE(client, nullptr);
    if (const auto expected = lan::expected_icmp_kind()) {
        EXPECT_EQ(client->kind(), *expected);
    }

    const auto answered = ping_updates_for(m_app, web);
    EXPECT_EQ(answered[0]["seq"], 1);
    EXPECT_EQ(answered[1]["seq"], 2);
    for (const auto& update : answered) {
        EXPECT_EQ(update["status"], "ok");
        ASSERT_TRUE(update["rttMs"].is_number());
        EXPECT_GT(update["rttMs"].get<double>(), 0.0);
        EXPECT_LT(update["rttMs"].get<double>(), live_rtt_bound_ms);
        EXPECT_EQ(update["lossPercent"], 0.0);
        EXPECT_EQ(update["mode"], "icmp");
        EXPECT_EQ(update["tcpPort"], 443);
    }
    for (const auto& target : {quiet, absent}) {
        for (const auto& update : ping_updates_for(m_app, target)) {
            EXPECT_EQ(update["status"], "timeout") << target;
            EXPECT_TRUE(update["rttMs"].is_null()) << target;
            EXPECT_EQ(update["lossPercent"], 100.0) << target;
        }
    }
}

TEST_F(PingLanTest, TcpToOpenRefusedAndFilteredPorts) {
    const std::string web(lan::web), quiet(lan::quiet), dropper(lan::dropper);
    const auto begin = Clock::now();
    static_cast<void>(started({web, quiet, dropper}, "tcp", 80));
    // Refused: a timeout at once, without a round trip.
    ASSERT_TRUE(wait_ping_updates(m_app, quiet, 1, refused_bound));
    ASSERT_TRUE(wait_ping_updates(m_app, web, 1, refused_bound));
    const auto refused = ping_updates_for(m_app, quiet).front();
    EXPECT_EQ(refused["status"], "timeout");
    EXPECT_TRUE(refused["rttMs"].is_null());
    EXPECT_EQ(refused["mode"], "tcp");
    EXPECT_EQ(refused["tcpPort"], 80);
    const auto open = ping_updates_for(m_app, web).front();
    EXPECT_EQ(open["status"], "ok");
    EXPECT_LT(open["rttMs"].get<double>(), live_rtt_bound_ms);

    // Filtered: nothing until the 2 s probe timeout, then a timeout.
    EXPECT_TRUE(ping_updates_for(m_app, dropper).empty());
    ASSERT_TRUE(wait_ping_updates(m_app, dropper, 1, 2s + lan::slack));
    const auto took = Clock::now() - begin;
    EXPECT_GE(took, ping::probe_timeout - 50ms);
    const auto filtered = ping_updates_for(m_app, dropper).front();
    EXPECT_EQ(filtered["status"], "timeout");
    EXPECT_TRUE(filtered["rttMs"].is_null());
    // A 2 s probe at a 1 s interval is followed at once: the second result
    // comes about 2 s after the first, not 3.
    ASSERT_TRUE(wait_ping_updates(m_app, dropper, 2, 2s + lan::slack));
}

TEST_F(PingLanTest, TargetsChangedWhileRunning) {
    const std::string web(lan::web), printer(lan::printer);
    const auto id = started({web}, "icmp");
    ASSERT_TRUE(wait_ping_updates(m_app, web, 1, 1s));
    set_targets({web, printer});
    // The new target is probed at once, from seq 1.
    ASSERT_TRUE(wait_ping_updates(m_app, printer, 1, 500ms));
    EXPECT_EQ(ping_updates_for(m_app, printer).front()["seq"], 1);
    EXPECT_EQ(ping_updates_for(m_app, printer).front()["taskId"], id);

    set_targets({printer});
    std::this_thread::sleep_for(100ms);
    const auto web_count = ping_updates_for(m_app, web).size();
    ASSERT_TRUE(wait_ping_updates(m_app, printer, 3, 2s + lan::slack));
    EXPECT_EQ(ping_updates_for(m_app, web).size(), web_count) << "a removed target is still probed";
}

TEST_F(PingLanTest, StartStopStartAndASecondStart) {
    const std::string web(lan::web);
    const auto first = started({web}, "icmp");
    ASSERT_TRUE(wait_ping_updates(m_app, web, 2, 1s + lan::slack, first));
    const auto refused = start({web}, "tcp");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "ping already running");
    stop();

    const auto second = started({web}, "icmp");
    EXPECT_NE(second, first);
    const auto generation = m_state->ping_slot.generation();
    EXPECT_EQ(second, task_id(TaskKind::Ping, generation));
    ASSERT_TRUE(wait_ping_updates(m_app, web, 1, 1s, second));
    EXPECT_EQ(ping_updates_for(m_app, web, second).front()["seq"], 1);
    // Nothing of the first run after its done event.
    stop();
    const auto events = m_app.events();
    bool first_done = false;
    for (const auto& event : events) {
        const auto payload = Json::parse(event.payload_json);
        if (payload["taskId"] != first) continue;
        EXPECT_FALSE(first_done) << "an event of " << first << " after its done event";
        if (event.name == ping::done_event) first_done = true;
    }
    EXPECT_TRUE(first_done);
}

}  // namespace
}  // namespace quorvel
