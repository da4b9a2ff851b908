// The traceroute over real routers: the router and core report expired
// TTLs (core stays silent for far2's second address), the names of core and
// far2 come from the LAN's DNS server, in the ICMP socket kind the runner chose for this run.
// The path is built by tests/net/bed.d/trace.{env,sh}.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/lan.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "services/traceroute/traceroute.hpp"
#include "state/task_run.hpp"
#include "state/task_slot.hpp"
#include "support/fake_shell.hpp"
#include "support/waiting.hpp"

using namespace quorvel::traceroute;

namespace quorvel {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view core = "10.79.0.2";
constexpr std::string_view far2 = "10.80.0.5";
constexpr std::string_view far2_silent = "10.80.0.6";  // core is silent for it
constexpr std::string_view unrouted = "10.81.0.5";     // no router of the bed has a route for it
constexpr auto trace_limit = 30s;

SecretKey test_key() {
    SecretKey key{};
    key.fill(9);
    return key;
}

class TracerouteLanTest : public ::testing::Test {
protected:
    TracerouteLanTest() { m_app.states().manage(m_state); }

    std::string trace(std::string target, std::uint8_t probes) {
        const auto generation = try_start(m_state->traceroute_slot, m_state->task_notify, "busy");
        EXPECT_TRUE(generation);
        auto id = task_id(TaskKind::Traceroute, *generation);
        testing::run_task(
            m_runtime,
            run_traceroute(m_app, m_state, *generation, std::move(target), 10, probes, real_traceroute_network()),
            trace_limit);
        return id;
    }
    [[nodiscard]] std::vector<Json> payloads(std::string_view name) const {
        std::vector<Json> out;
        for (const auto& e : m_app.events_named(name)) out.push_back(Json::parse(e.payload_json));
        return out;
    }
    [[nodiscard]] std::vector<Json> hop_ips() const {
        std::vector<Json> out;
        for (const auto& hop : payloads(traceroute_hop_event)) out.push_back(hop["hop"]["ip"]);
        return out;
    }
    [[nodiscard]] std::map<int, std::string> names() const {
        std::map<int, std::string> out;
        for (const auto& name : payloads(traceroute_name_event)) out[name["hop"]] = name["hostname"];
        return out;
    }

    runtime::Runtime m_runtime{4};
    shell::FakeAppHandle m_app;
    std::shared_ptr<AppState> m_state = std::make_shared<AppState>(test_key());
};

TEST_F(TracerouteLanTest, TheSocketKindIsTheRunners) {
    const auto expected = lan::expected_icmp_kind();
    ASSERT_TRUE(expected) << "QV_ICMP_MODE is not set";
    const auto client = network::icmp_client();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->kind(), *expected);
}

TEST_F(TracerouteLanTest, ThreeHopsByNameWithTheRoutersNames) {
    const auto id = trace("far2.lan.test", 3);
    EXPECT_EQ(hop_ips(), (std::vector<Json>{lan::router, core, far2}));
    for (const auto& hop : payloads(traceroute_hop_event)) {
        ASSERT_EQ(hop["hop"]["rttMs"].size(), 3U);
        for (const auto& rtt : hop["hop"]["rttMs"]) EXPECT_GT(rtt.get<double>(), 0.0) << hop.dump();
        EXPECT_EQ(hop["hop"]["hostname"], nullptr);
    }
    // The router has no name: its lookup yields none, which holds back no
    // later name.
    EXPECT_EQ(names(), (std::map<int, std::string>{{2, "core.lan.test"}, {3, "far2.lan.test"}}));
    const auto all = m_app.events();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().name, traceroute_done_event);
    EXPECT_EQ(Json::parse(all.back().payload_json), task_done_payload(TaskKind::Traceroute, id, false, std::nullopt));
}

TEST_F(TracerouteLanTest, TwoHopsToFar) {
    trace(std::string(lan::far), 1);
    EXPECT_EQ(hop_ips(), (std::vector<Json>{lan::router, lan::far}));
}

TEST_F(TracerouteLanTest, ASilentHopIsLostAndTheTraceGoesOn) {
    trace(std::string(far2_silent), 1);
    EXPECT_EQ(hop_ips(), (std::vector<Json>{lan::router, nullptr, far2_silent}));
    const auto hops = payloads(traceroute_hop_event);
    ASSERT_EQ(hops.size(), 3U);
    EXPECT_EQ(hops[1]["hop"]["rttMs"], Json::parse("[-1.0]"));
    // Neither the router nor far2's second address has a name, and the
    // silent hop is never looked up.
    EXPECT_TRUE(names().empty());
}

TEST_F(TracerouteLanTest, AnUnreachableReportEndsTheTraceAfterItsHop) {
    // An address on the LAN that nobody holds: the scanner's own neighbour
    // lookup fails and it reports the host unreachable. An address the
    // router has no route for: the router reports the network unreachable.
    // Either report is final; without that the trace would show the same
    // reporter at every hop up to the limit.
    struct Case {
        std::string_view target;
        std::string_view reporter;
        std::string_view report;
    };
    for (const auto& c : {Case{lan::absent, lan::scanner, "host"}, Case{unrouted, lan::router, "network"}}) {
        m_app.clear_events();
        const auto id = trace(std::string(c.target), 2);
        EXPECT_EQ(hop_ips(), (std::vector<Json>{c.reporter})) << c.target;
        const auto hops = payloads(traceroute_hop_event);
        ASSERT_EQ(hops.size(), 1U) << c.target;
        EXPECT_EQ(hops[0]["hop"]["unreachable"], c.report) << hops[0].dump();
        const auto& rtts = hops[0]["hop"]["rttMs"];
        EXPECT_TRUE(std::any_of(rtts.begin(), rtts.end(), [](const Json& rtt) { return rtt.get<double>() > 0.0; }))
            << hops[0].dump();
        const auto all = m_app.events();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back().name, traceroute_done_event);
        EXPECT_EQ(Json::parse(all.back().payload_json),
                  task_done_payload(TaskKind::Traceroute, id, false, std::nullopt))
            << c.target;
    }
}

TEST_F(TracerouteLanTest, AnUnresolvableTargetEndsWithTheResolversText) {
    trace("nowhere.lan.test", 1);
    EXPECT_TRUE(payloads(traceroute_hop_event).empty());
    const auto done = payloads(traceroute_done_event);
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0]["cancelled"], false);
    EXPECT_EQ(done[0]["message"].get<std::string>().rfind("resolve failed: ", 0), 0U) << done[0].dump();
}

TEST_F(TracerouteLanTest, AnIpv6TargetLosesEveryProbeAtOnceAndRunsToTheLimit) {
    // The echo client speaks IPv4: nothing can be sent, so nothing is waited
    // for either.
    const auto started = std::chrono::steady_clock::now();
    const auto generation = try_start(m_state->traceroute_slot, m_state->task_notify, "busy");
    ASSERT_TRUE(generation);
    const auto id = task_id(TaskKind::Traceroute, *generation);
    testing::run_task(m_runtime, run_traceroute(m_app, m_state, *generation, "::1", 4, 2, real_traceroute_network()),
                      trace_limit);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    const auto hops = payloads(traceroute_hop_event);
    ASSERT_EQ(hops.size(), 4U);
    for (const auto& hop : hops) {
        EXPECT_EQ(hop["hop"]["ip"], nullptr);
        EXPECT_EQ(hop["hop"]["rttMs"], Json::parse("[-1.0,-1.0]"));
    }
    EXPECT_EQ(payloads(traceroute_done_event).at(0), task_done_payload(TaskKind::Traceroute, id, false, std::nullopt));
}

TEST_F(TracerouteLanTest, AStopDuringASilentHopReportsItAndNothingFollowsDone) {
    const auto generation = try_start(m_state->traceroute_slot, m_state->task_notify, "busy");
    ASSERT_TRUE(generation);
    const auto id = task_id(TaskKind::Traceroute, *generation);
    runtime::spawn(m_runtime.executor(), run_traceroute(m_app, m_state, *generation, std::string(far2_silent), 10, 2,
                                                        real_traceroute_network()));
    ASSERT_TRUE(m_app.wait_for_events(traceroute_hop_event, 1, 5000ms));
    // Hop 2 waits 2 × 2 s for its lost probes; stop in the middle of it.
    std::this_thread::sleep_for(500ms);
    cancel_task_slot(m_state->traceroute_slot, m_state->task_notify);
    ASSERT_TRUE(m_app.wait_for_events(traceroute_done_event, 1, 8000ms));
    std::this_thread::sleep_for(1s);  // longer than any name lookup

    EXPECT_EQ(hop_ips(), (std::vector<Json>{lan::router, nullptr}));
    const auto all = m_app.events();
    EXPECT_EQ(all.back().name, traceroute_done_event);
    EXPECT_EQ(Json::parse(all.back().payload_json), task_done_payload(TaskKind::Traceroute, id, true, std::nullopt));
}

}  // namespace
}  // namespace quorvel
