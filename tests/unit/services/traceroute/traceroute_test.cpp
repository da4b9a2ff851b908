// The trace against a fake path: routers that answer, a silent one, a
// target that answers, names that come late or not at all. No socket is
// opened.
#include "services/traceroute/traceroute.hpp"
#include "state/task_run.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/traceroute.hpp"
#include "runtime/runtime.hpp"
#include "state/task_slot.hpp"
#include "support/fake_shell.hpp"
#include "support/waiting.hpp"

using namespace quorvel::traceroute;

namespace quorvel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::size_t test_workers = 4;
constexpr auto trace_limit = 10s;
constexpr auto quiet_after_done = 300ms;

SecretKey test_key() {
    SecretKey key{};
    key.fill(3);
    return key;
}

asio::ip::address_v4 v4(const char* text) { return asio::ip::make_address_v4(text); }

// ------------------------------------------------------------------ arguments

TEST(TracerouteArgs, DecodesWithDefaultsAndTheReadersTexts) {
    struct Row {
        const char* json;
        std::string target;
        int hops;
        int probes;
        const char* error;  // null: decodes
    };
    const std::vector<Row> rows = {
        {R"({"target":"10.0.0.1","maxHops":12,"probesPerHop":2})", "10.0.0.1", 12, 2, nullptr},
        {R"({"target":"gw"})", "gw", 30, 3, nullptr},
        {R"({"target":"gw","maxHops":0,"probesPerHop":255,"other":1})", "gw", 0, 255, nullptr},
        {R"(["gw"])", "gw", 30, 3, nullptr},
        {R"(["gw",7,1])", "gw", 7, 1, nullptr},
        {R"([])", "", 0, 0, "invalid length 0, expected struct TracerouteArgs with 3 elements"},
        {R"(["gw",1,1,1])", "", 0, 0, "invalid length 4, expected fewer elements in array"},
        {R"({"maxHops":3})", "", 0, 0, "missing field `target`"},
        // u8 fields: 256 and negatives are out of range, not wrapped.
        {R"({"target":"gw","maxHops":256})", "", 0, 0, "invalid value: integer `256`, expected u8"},
        {R"({"target":"gw","probesPerHop":-1})", "", 0, 0, "invalid value: integer `-1`, expected u8"},
        {R"({"target":"gw","maxHops":2.0})", "", 0, 0, "invalid type: floating point `2.0`, expected u8"},
        {R"({"target":5})", "", 0, 0, "invalid type: integer `5`, expected a string"},
        {R"(null)", "", 0, 0, "invalid type: null, expected struct TracerouteArgs"},
    };
    for (const auto& row : rows) {
        const auto decoded = decode_value<TracerouteArgs>(Json::parse(row.json));
        if (row.error != nullptr) {
            ASSERT_FALSE(decoded) << row.json;
            EXPECT_EQ(decoded.error(), row.error) << row.json;
            continue;
        }
        ASSERT_TRUE(decoded) << row.json << ": " << decoded.error();
        EXPECT_EQ(decoded->target, row.target) << row.json;
        EXPECT_EQ(decoded->max_hops, row.hops) << row.json;
        EXPECT_EQ(decoded->probes_per_hop, row.probes) << row.json;
    }
}

TEST(TracerouteArgs, ClampsHopsAndProbes) {
    struct Row {
        std::uint8_t given;
        std::uint8_t hops;
        std::uint8_t probes;
    };
    const std::vector<Row> rows = {
        {0, 1, 1}, {1, 1, 1}, {3, 3, 3}, {5, 5, 5}, {6, 6, 5}, {9, 9, 5}, {64, 64, 5}, {65, 64, 5}, {200, 64, 5}, {255, 64, 5},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(clamp_traceroute_hops(row.given), row.hops) << int(row.given);
        EXPECT_EQ(clamp_probes_per_hop(row.given), row.probes) << int(row.given);
    }
}

// ------------------------------------------------------------------ hop records

TEST(TracerouteHop, WhichReportsEndATrace) {
    using icmp::MessageKind;
    struct Row {
        MessageKind kind;
        std::uint8_t code;
        std::optional<std::string_view> report;
    };
    const std::vector<Row> rows = {
        {MessageKind::Unreachable, 0, "network"},
        {MessageKind::Unreachable, 1, "host"},  // a failed neighbour lookup
        {MessageKind::Unreachable, 2, "protocol"},
        {MessageKind::Unreachable, 3, "port"},
        {MessageKind::Unreachable, 4, std::nullopt},  // fragmentation needed: about the packet
        {MessageKind::Unreachable, 5, std::nullopt},  // source route failed
        {MessageKind::Unreachable, 6, "network"},     // unknown
        {MessageKind::Unreachable, 7, "host"},        // unknown
        {MessageKind::Unreachable, 9, "prohibited"},  // network prohibited
        {MessageKind::Unreachable, 10, "prohibited"},  // host prohibited
        {MessageKind::Unreachable, 11, "network"},     // for the type of service
        {MessageKind::Unreachable, 12, "host"},        // for the type of service
        {MessageKind::Unreachable, 13, "prohibited"},  // communication prohibited
        {MessageKind::Unreachable, 14, std::nullopt},  // precedence
        {MessageKind::TimeExceeded, 0, std::nullopt},
        {MessageKind::EchoReply, 0, std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(final_report(row.kind, row.code), row.report) << int(row.code);

    const ProbeAnswer expired{v4("10.0.0.1"), 1ms};
    ProbeAnswer refused{v4("10.0.0.1"), 1ms, MessageKind::Unreachable, 1};
    EXPECT_EQ(build_hop(1, {expired, std::nullopt}).unreachable, std::nullopt);
    EXPECT_EQ(build_hop(1, {expired, refused, std::nullopt}).unreachable, "host");
}

TEST(TracerouteHop, BuiltFromTheProbesAnswers) {
    const ProbeAnswer a{v4("10.0.0.1"), 1500us};
    const ProbeAnswer b{v4("10.0.0.2"), 2s + 250ns};
    struct Row {
        const char* what;
        std::vector<std::optional<ProbeAnswer>> answers;
        std::optional<std::string> ip;
        std::vector<double> rtt;
    };
    const std::vector<Row> rows = {
        {"all lost", {std::nullopt, std::nullopt, std::nullopt}, std::nullopt, {-1.0, -1.0, -1.0}},
        {"one answer", {a}, "10.0.0.1", {1.5}},
        // Full precision: 2 s and 250 ns is not rounded to 2000 ms.
        {"sub-microsecond kept", {b}, "10.0.0.2", {(2.0 + 250 / 1e9) * 1000.0}},
        // The last answered probe names the hop, whatever came before.
        {"last answer wins", {a, std::nullopt, b}, "10.0.0.2", {1.5, -1.0, (2.0 + 250 / 1e9) * 1000.0}},
        {"a lost last probe keeps the earlier address", {a, std::nullopt}, "10.0.0.1", {1.5, -1.0}},
    };
    for (const auto& row : rows) {
        const auto hop = build_hop(4, row.answers);
        EXPECT_EQ(hop.hop, 4) << row.what;
        EXPECT_EQ(hop.ip, row.ip) << row.what;
        EXPECT_EQ(hop.rtt_ms, row.rtt) << row.what;
    }
}

TEST(TracerouteHop, ReachedOnlyWhenTheTargetAnswered) {
    const TracerouteHop router{.hop = 1, .ip = "10.0.0.1", .rtt_ms = {1.0}};
    const TracerouteHop silent{.hop = 2, .ip = std::nullopt, .rtt_ms = {-1.0}};
    EXPECT_TRUE(hop_reached(router, asio::ip::make_address("10.0.0.1")));
    EXPECT_FALSE(hop_reached(router, asio::ip::make_address("10.0.0.2")));
    EXPECT_FALSE(hop_reached(silent, asio::ip::make_address("10.0.0.1")));
    EXPECT_FALSE(hop_reached(router, asio::ip::make_address("::ffff:10.0.0.1")));
}

TEST(TraceroutePayloads, KeysSortedAndNullsPresent) {
    const TracerouteHop hop{.hop = 3, .ip = "10.0.0.1", .rtt_ms = {1.5, -1.0}};
    EXPECT_EQ(traceroute_hop_payload("trace-1", hop).dump(),
              R"({"hop":{"hop":3,"hostname":null,"ip":"10.0.0.1","rttMs":[1.5,-1.0]},"taskId":"trace-1"})");
    const TracerouteHop lost{.hop = 9, .ip = std::nullopt, .rtt_ms = {-1.0}};
    EXPECT_EQ(traceroute_hop_payload("trace-2", lost).dump(),
              R"({"hop":{"hop":9,"hostname":null,"ip":null,"rttMs":[-1.0]},"taskId":"trace-2"})");
    EXPECT_EQ(traceroute_name_payload("trace-1", 2, "gw.lan").dump(),
              R"({"hop":2,"hostname":"gw.lan","taskId":"trace-1"})");
    EXPECT_EQ(task_done_payload(TaskKind::Traceroute, "trace-1", false, std::nullopt).dump(),
              R"({"cancelled":false,"message":null,"taskId":"trace-1"})");
    EXPECT_EQ(task_done_payload(TaskKind::Traceroute, "trace-1", true, std::string("no address")).dump(),
              R"({"cancelled":true,"message":"no address","taskId":"trace-1"})");
}

// ------------------------------------------------------------------ the trace

// A path of hops: each TTL's responder (none: silent), the target last.
struct FakePath {
    std::map<std::string, Result<asio::ip::address>> resolves;
    std::vector<std::optional<std::string>> hops;
    bool icmp = true;
    std::optional<std::uint8_t> client_fails_at;
    /// Reverse names and how long each lookup takes.
    std::map<std::string, std::pair<std::optional<std::string>, std::chrono::milliseconds>> names;
    std::chrono::milliseconds hop_time = 0ms;
    /// The TTL whose answers are destination-unreachable reports, and
    /// their code.
    std::optional<std::pair<std::uint8_t, std::uint8_t>> unreachable_at;
    /// Runs while the probes of this TTL are under way.
    std::optional<std::uint8_t> during_hop;
    std::function<void()> during;

    std::mutex mutex;
    std::vector<std::string> resolved;                        // under mutex
    std::vector<std::pair<int, int>> probed;                  // (ttl, probes), under mutex
    std::vector<std::string> looked_up;                       // under mutex

    TracerouteNetwork network() {
        return TracerouteNetwork{
            .resolve = [this](std::string target) -> asio::awaitable<Result<asio::ip::address>> {
                {
                    const std::scoped_lock lock(mutex);
                    resolved.push_back(target);
                }
                const auto found = resolves.find(target);
                if (found == resolves.end()) co_return make_error("resolve failed: unknown");
                co_return found->second;
            },
            .icmp_available = [this] { return icmp; },
            .probe_hop = [this](asio::ip::address, std::uint8_t ttl, std::uint8_t probes)
                -> asio::awaitable<Result<std::vector<std::optional<ProbeAnswer>>>> {
                {
                    const std::scoped_lock lock(mutex);
                    probed.emplace_back(ttl, probes);
                }
                if (client_fails_at && *client_fails_at == ttl) co_return make_error("no socket");
                if (during_hop && *during_hop == ttl) during();
                if (hop_time > 0ms) {
                    asio::steady_timer wait(co_await asio::this_coro::executor, hop_time);
                    co_await wait.async_wait(asio::use_awaitable);
                }
                std::vector<std::optional<ProbeAnswer>> answers;
                const auto& responder = ttl <= hops.size() ? hops[ttl - 1] : hops.back();
                for (int i = 0; i < probes; ++i) {
                    if (responder) {
                        answers.push_back(ProbeAnswer{v4(responder->c_str()), std::chrono::milliseconds(ttl)});
                        if (unreachable_at && unreachable_at->first == ttl) {
                            answers.back()->kind = icmp::MessageKind::Unreachable;
                            answers.back()->code = unreachable_at->second;
                        }
                    } else {
                        answers.emplace_back();
                    }
                }
                co_return answers;
            },
            .reverse = [this](std::string address) -> asio::awaitable<std::optional<std::string>> {
                {
                    const std::scoped_lock lock(mutex);
                    looked_up.push_back(address);
                }
                const auto found = names.find(address);
                if (found == names.end()) co_return std::nullopt;
                asio::steady_timer wait(co_await asio::this_coro::executor, found->second.second);
                co_await wait.async_wait(asio::use_awaitable);
                co_return found->second.first;
            },
        };
    }
};

// One parsed event.
using Event = shell::ParsedEvent;

class TracerouteTaskTest : public ::testing::Test {
protected:
    TracerouteTaskTest() {
        m_app.states().manage(m_state);
        m_path->resolves.emplace("far.lan", asio::ip::make_address("10.9.0.5"));
        m_path->resolves.emplace("10.9.0.5", asio::ip::make_address("10.9.0.5"));
    }
    // The tasks run on this fixture's runtime: its threads are joined before
    // the shell and the fake path they use go.
    ~TracerouteTaskTest() override { m_runtime.shutdown(); }

    // Claims the slot and runs the trace to its end.
    std::string trace(std::string target, std::uint8_t hops = 30, std::uint8_t probes = 3) {
        const auto generation = try_start(m_state->traceroute_slot, m_state->task_notify, "busy");
        EXPECT_TRUE(generation);
        auto id = task_id(TaskKind::Traceroute, *generation);
        testing::run_task(
            m_runtime, run_traceroute(m_app, m_state, *generation, std::move(target), hops, probes, m_path->network()),
            trace_limit);
        return id;
    }

    [[nodiscard]] std::vector<Event> events() const { return shell::parsed_events(m_app); }
    [[nodiscard]] std::vector<Event> events_named(std::string_view name) const {
        return shell::parsed_events_named(m_app, name);
    }
    // "hop 1", "name 1 gw.lan", "done": the shape of the event stream.
    [[nodiscard]] std::vector<std::string> outline() const {
        std::vector<std::string> out;
        for (const auto& e : events()) {
            if (e.name == traceroute_hop_event) {
                out.push_back("hop " + std::to_string(e.payload["hop"]["hop"].get<int>()));
            } else if (e.name == traceroute_name_event) {
                out.push_back("name " + std::to_string(e.payload["hop"].get<int>()) + " " +
                              e.payload["hostname"].get<std::string>());
            } else {
                out.push_back(e.name);
            }
        }
        return out;
    }

    runtime::Runtime m_runtime{test_workers};
    shell::FakeAppHandle m_app;
    std::shared_ptr<AppState> m_state = std::make_shared<AppState>(test_key());
    std::shared_ptr<FakePath> m_path = std::make_shared<FakePath>();
};

TEST_F(TracerouteTaskTest, ReportsEachHopThenTheNamesThenDone) {
    m_path->hops = {"10.0.0.1", "10.8.0.1", "10.9.0.5"};
    m_path->names["10.0.0.1"] = {"gw.lan", 0ms};
    m_path->names["10.8.0.1"] = {"core.lan", 0ms};
    m_path->names["10.9.0.5"] = {"far.lan", 150ms};  // still running when the target is reached
    const auto id = trace("  far.lan\t", 30, 2);

    EXPECT_EQ(m_path->resolved, std::vector<std::string>{"far.lan"});  // trimmed
    const auto hops = events_named(traceroute_hop_event);
    ASSERT_EQ(hops.size(), 3U);
    EXPECT_EQ(hops[1].payload["hop"],
              Json::parse(R"({"hop":2,"hostname":null,"ip":"10.8.0.1","rttMs":[2.0,2.0]})"));
    EXPECT_EQ(hops[1].payload["taskId"], id);
    // Names may come between hops, but never before their own hop, and the
    // slow one is waited for at the end.
    const auto shape = outline();
    ASSERT_EQ(shape.size(), 7U);
    EXPECT_EQ(shape.back(), traceroute_done_event);
    EXPECT_EQ(shape[shape.size() - 2], "name 3 far.lan");
    for (const char* name : {"name 1 gw.lan", "name 2 core.lan"}) {
        const auto at = std::find(shape.begin(), shape.end(), name);
        ASSERT_NE(at, shape.end()) << name;
        const auto hop_at = std::find(shape.begin(), shape.end(), std::string("hop ") + name[5]);
        EXPECT_LT(hop_at, at) << name;
    }
    EXPECT_EQ(events().back().payload, task_done_payload(TaskKind::Traceroute, id, false, std::nullopt));
    EXPECT_FALSE(task_slot_running(m_state->traceroute_slot));
}

TEST_F(TracerouteTaskTest, AnUnreachableReportEndsTheTraceAfterItsHop) {
    // The router at hop 2 reports the target unreachable; hop 3 would be
    // the same report again, up to the hop limit.
    struct Row {
        std::uint8_t code;
        std::size_t hop_events;
        const char* hop_two;  // its record
    };
    const std::vector<Row> rows = {
        {1, 2, R"({"hop":2,"hostname":null,"ip":"10.8.0.1","rttMs":[2.0,2.0],"unreachable":"host"})"},
        {0, 2, R"({"hop":2,"hostname":null,"ip":"10.8.0.1","rttMs":[2.0,2.0],"unreachable":"network"})"},
        {3, 2, R"({"hop":2,"hostname":null,"ip":"10.8.0.1","rttMs":[2.0,2.0],"unreachable":"port"})"},
        {13, 2, R"({"hop":2,"hostname":null,"ip":"10.8.0.1","rttMs":[2.0,2.0],"unreachable":"prohibited"})"},
        // Fragmentation needed is about the packet: the trace goes on.
        {4, 30, R"({"hop":2,"hostname":null,"ip":"10.8.0.1","rttMs":[2.0,2.0]})"},
    };
    m_path->hops = {"10.0.0.1", "10.8.0.1"};
    for (const auto& row : rows) {
        m_app.clear_events();
        m_path->unreachable_at = {{2, row.code}};
        const auto id = trace("10.9.0.5", 30, 2);
        const auto hops = events_named(traceroute_hop_event);
        ASSERT_EQ(hops.size(), row.hop_events) << "code " << int(row.code);
        EXPECT_EQ(hops[1].payload["hop"], Json::parse(row.hop_two));
        // The hops before it carry no such field.
        EXPECT_FALSE(hops[0].payload["hop"].contains("unreachable"));
        EXPECT_EQ(events().back().payload, task_done_payload(TaskKind::Traceroute, id, false, std::nullopt))
            << int(row.code);
    }
}

TEST_F(TracerouteTaskTest, ASilentHopHasNoAddressAndNoLookup) {
    m_path->hops = {"10.0.0.1", std::nullopt, "10.9.0.5"};
    trace("10.9.0.5", 30, 3);
    const auto hops = events_named(traceroute_hop_event);
    ASSERT_EQ(hops.size(), 3U);
    EXPECT_EQ(hops[1].payload["hop"], Json::parse(R"({"hop":2,"hostname":null,"ip":null,"rttMs":[-1.0,-1.0,-1.0]})"));
    EXPECT_EQ(m_path->looked_up, (std::vector<std::string>{"10.0.0.1", "10.9.0.5"}));
}

TEST_F(TracerouteTaskTest, TheSameRouterAtTwoHopsIsLookedUpTwice) {
    m_path->hops = {"10.0.0.1", "10.0.0.1", "10.9.0.5"};
    m_path->names["10.0.0.1"] = {"gw.lan", 0ms};
    trace("10.9.0.5");
    EXPECT_EQ(events_named(traceroute_name_event).size(), 2U);
    EXPECT_EQ(m_path->looked_up.size(), 3U);
}

TEST_F(TracerouteTaskTest, HopAndProbeLimitsAreClamped) {
    struct Row {
        std::uint8_t hops;
        std::uint8_t probes;
        std::size_t hop_events;
        int probes_sent;
    };
    // The target is never reached: the path ends in a router.
    m_path->hops = {"10.0.0.1"};
    const std::vector<Row> rows = {{0, 0, 1, 1}, {200, 9, 64, 5}, {2, 3, 2, 3}};
    for (const auto& row : rows) {
        m_app.clear_events();
        m_path->probed.clear();
        trace("10.9.0.5", row.hops, row.probes);
        EXPECT_EQ(events_named(traceroute_hop_event).size(), row.hop_events) << int(row.hops);
        ASSERT_FALSE(m_path->probed.empty());
        EXPECT_EQ(m_path->probed.front().second, row.probes_sent) << int(row.probes);
        EXPECT_EQ(events().back().payload["message"], nullptr);
    }
}

TEST_F(TracerouteTaskTest, FailuresEndInDoneWithTheirText) {
    struct Row {
        const char* what;
        std::string target;
        bool icmp;
        std::optional<std::uint8_t> client_fails_at;
        std::string message;
        std::size_t hop_events;
    };
    m_path->hops = {"10.0.0.1", "10.8.0.1", "10.8.0.2", "10.9.0.5"};
    m_path->resolves.emplace("empty.lan", make_error("no address"));
    const std::vector<Row> rows = {
        {"unresolvable", "nowhere.lan", true, std::nullopt, "resolve failed: unknown", 0},
        {"no address", "empty.lan", true, std::nullopt, "no address", 0},
        {"no ICMP", "10.9.0.5", false, std::nullopt, "ICMP is unavailable on this system", 0},
        // The hops before the one whose client failed stay reported.
        {"client fails at hop 3", "10.9.0.5", true, 3, "ICMP is unavailable on this system", 2},
    };
    for (const auto& row : rows) {
        m_app.clear_events();
        m_path->probed.clear();
        m_path->icmp = row.icmp;
        m_path->client_fails_at = row.client_fails_at;
        const auto id = trace(row.target);
        EXPECT_EQ(events_named(traceroute_hop_event).size(), row.hop_events) << row.what;
        EXPECT_EQ(events().back().payload, task_done_payload(TaskKind::Traceroute, id, false, row.message)) << row.what;
        if (row.hop_events == 0 && !row.client_fails_at) {
            EXPECT_TRUE(m_path->probed.empty()) << row.what;
        }
    }
}

TEST_F(TracerouteTaskTest, AStopDuringAHopReportsItAndNothingAfterDone) {
    m_path->hops = {"10.0.0.1", "10.8.0.1", "10.8.0.2", "10.8.0.3", "10.9.0.5"};
    m_path->names["10.0.0.1"] = {"gw.lan", 0ms};
    m_path->names["10.8.0.2"] = {"slow.lan", 400ms};  // still running at the stop
    m_path->hop_time = 20ms;
    m_path->during_hop = 3;
    m_path->during = [this] { cancel_task_slot(m_state->traceroute_slot, m_state->task_notify); };
    const auto id = trace("10.9.0.5");
    std::this_thread::sleep_for(quiet_after_done + 400ms);  // longer than the slow lookup

    const auto shape = outline();
    ASSERT_FALSE(shape.empty());
    EXPECT_EQ(shape.back(), traceroute_done_event);
    EXPECT_EQ(std::count(shape.begin(), shape.end(), traceroute_done_event), 1);
    const auto hops = events_named(traceroute_hop_event);
    ASSERT_EQ(hops.size(), 3U);  // hop 3 still reported, no hop 4
    EXPECT_EQ(hops.back().payload["hop"]["hop"], 3);
    EXPECT_EQ(std::count(shape.begin(), shape.end(), "name 3 slow.lan"), 0);
    EXPECT_EQ(events().back().payload, task_done_payload(TaskKind::Traceroute, id, true, std::nullopt));
}

TEST_F(TracerouteTaskTest, AStopWhileNamesAreAwaitedDoesNotShortenTheWait) {
    m_path->hops = {"10.9.0.5"};
    m_path->names["10.9.0.5"] = {"far.lan", 300ms};
    const auto generation = try_start(m_state->traceroute_slot, m_state->task_notify, "busy");
    ASSERT_TRUE(generation);
    const auto id = task_id(TaskKind::Traceroute, *generation);
    runtime::spawn(m_runtime.executor(),
                   run_traceroute(m_app, m_state, *generation, "10.9.0.5", 30, 1, m_path->network()));
    ASSERT_TRUE(m_app.wait_for_events(traceroute_hop_event, 1, 5000ms));
    std::this_thread::sleep_for(100ms);  // the trace is at its end, waiting for the name
    cancel_task_slot(m_state->traceroute_slot, m_state->task_notify);
    ASSERT_TRUE(m_app.wait_for_events(traceroute_done_event, 1, 5000ms));
    EXPECT_EQ(outline(), (std::vector<std::string>{"hop 1", "name 1 far.lan", std::string(traceroute_done_event)}));
    EXPECT_EQ(events().back().payload["cancelled"], true);
}

// ------------------------------------------------------------------ the command

class TracerouteStartTest : public TracerouteTaskTest {
protected:
    Answer start(Json trace_args) {
        Json body = Json::object();
        body["args"] = std::move(trace_args);
        Request request{"traceroute_start", std::move(body), nullptr};
        return testing::run_task(m_runtime, commands::traceroute_start(m_app, request, m_path->network()));
    }
};

TEST_F(TracerouteStartTest, AnswersTheIdAndStoresTheTrimmedTarget) {
    m_path->hops = {"10.9.0.5"};
    const auto answer = start(Json::parse(R"({"target":" far.lan "})"));
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"("trace-1")");
    EXPECT_EQ(m_state->traceroute_target.snapshot(), "far.lan");
    ASSERT_TRUE(m_app.wait_for_events(traceroute_done_event, 1, 5000ms));
    EXPECT_EQ(events().back().payload, task_done_payload(TaskKind::Traceroute, "trace-1", false, std::nullopt));
}

TEST_F(TracerouteStartTest, AnEmptyTargetIsRefusedBeforeTheBusyTest) {
    m_path->hops = {"10.0.0.1"};
    m_path->hop_time = 50ms;
    const auto first = start(Json::parse(R"({"target":"10.9.0.5","maxHops":64})"));
    ASSERT_TRUE(first.ok);
    struct Row {
        const char* args;
        const char* text;
    };
    const std::vector<Row> rows = {
        {R"({"target":"   "})", "empty target"},
        {R"({"target":"\u3000\t"})", "empty target"},  // Unicode white space too
        {R"({"target":"10.9.0.5"})", "traceroute already running"},
        {R"({"maxHops":1})",
         "invalid args `args` for command `traceroute_start`: missing field `target`"},
    };
    for (const auto& row : rows) {
        const auto answer = start(Json::parse(row.args));
        EXPECT_FALSE(answer.ok) << row.args;
        EXPECT_EQ(answer.text, row.text) << row.args;
    }
    EXPECT_EQ(m_state->traceroute_target.snapshot(), "10.9.0.5");
    cancel_task_slot(m_state->traceroute_slot, m_state->task_notify);
    ASSERT_TRUE(m_app.wait_for_events(traceroute_done_event, 1, 5000ms));
    // After a stop the next id jumps by two.
    m_path->hops = {"10.9.0.5"};
    m_path->hop_time = 0ms;
    const auto next = start(Json::parse(R"({"target":"10.9.0.5"})"));
    EXPECT_EQ(next.text, R"("trace-3")");
    ASSERT_TRUE(m_app.wait_for_events(traceroute_done_event, 2, 5000ms));
}

}  // namespace
}  // namespace quorvel
