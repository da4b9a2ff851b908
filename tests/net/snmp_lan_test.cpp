// SNMP against a real agent: snmpd on host "snmp" of the LAN (see
// tests/net/bed.d/snmp.env). Values are compared with what snmpget, run in
// the same namespace at the same moment, reads from the same agent; the
// poller is watched while the agent is stopped and started again.
#include <gtest/gtest.h>

#include <stdio.h>  // popen

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/decode.hpp"
#include "commands/snmp.hpp"
#include "net/lan.hpp"
#include "runtime/runtime.hpp"
#include "services/secret/secret.hpp"
#include "services/snmp/snmp.hpp"
#include "services/snmp_poll/snmp_poll.hpp"
#include "state/app_state.hpp"
#include "support/fake_shell.hpp"
#include "support/waiting.hpp"

using namespace quorvel::secret;
using namespace quorvel::snmp;
using namespace quorvel::snmp_poll;

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;
using quorvel::testing::run_task;

// The plan of tests/net/bed.d/snmp.env.
constexpr std::string_view agent = "10.77.0.161";
constexpr std::string_view agent_name = "snmp-agent.lan.test";
constexpr std::string_view community = "qv-secret";
constexpr std::string_view sys_name = "qv-agent";
constexpr std::string_view sys_descr = "quorvel test agent";
constexpr std::string_view silent_agent = "10.77.0.161:1161";

constexpr auto poll_interval = 1s;  // in place of the 5 s floor, to keep the run short
constexpr auto phase_limit = 15s;

// The standard output of a fixed command run through the shell, and whether
// it exited with 0.
struct CommandOutput {
    bool ok = false;
    std::string text;
};

CommandOutput run_command(const std::string& command) {
    CommandOutput output;
    FILE* pipe = ::popen(command.c_str(), "r");  // NOLINT(cert-env33-c): fixed commands of the test
    if (pipe == nullptr) return output;
    std::array<char, 512> buffer{};
    while (const auto got = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.text.append(buffer.data(), got);
    output.ok = ::pclose(pipe) == 0;
    while (!output.text.empty() && (output.text.back() == '\n' || output.text.back() == '\r')) output.text.pop_back();
    return output;
}

// This run's state directory of the bed (tests/net/testbed.sh).
std::string bed_state() {
    const char* id = std::getenv("QV_NET_ID");  // NOLINT(concurrency-mt-unsafe): read before any thread
    const char* tmp = std::getenv("TMPDIR");    // NOLINT(concurrency-mt-unsafe)
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quorvel-net-" +
           std::string(id != nullptr ? id : "");
}

// snmpget with the folders of this run (tests/net/bed.d/snmp.sh makes them
// empty): nothing a user's or an earlier run's net-snmp files hold changes
// what it prints, and what it creates on its first run stays in the run.
std::string snmpget_command() {
    const auto state = bed_state();
    return "SNMP_PERSISTENT_DIR=" + state + "/snmpget-persist SNMPCONFPATH=" + state + "/snmp-conf MIBDIRS=" + state +
           "/snmp-conf MIBS= snmpget -v2c -c " + std::string(community) + " -r 0 -t 2";
}

// snmpget's value of one OID: -Oqv prints the value alone, strings quoted;
// -Ot prints TimeTicks as the raw count. Its notes (such as the folders it
// created) go to standard error, which is kept apart from the value.
std::string snmpget_value(std::string_view oid) {
    const auto errors = bed_state() + "/snmpget.stderr";
    const auto output =
        run_command(snmpget_command() + " -Oqvt " + std::string(agent) + " " + std::string(oid) + " 2>" + errors);
    EXPECT_TRUE(output.ok) << output.text << run_command("cat " + errors).text;
    std::string value = output.text;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

// The agent's control script of this run (tests/net/bed.d/snmp.sh).
std::string agent_control() { return bed_state() + "/snmp-agent"; }

bool control_agent(std::string_view action) {
    const auto output = run_command(agent_control() + " " + std::string(action) + " 2>&1");
    EXPECT_TRUE(output.ok) << action << ": " << output.text;
    return output.ok;
}

// The datagrams the silent port has swallowed so far.
std::uint64_t silent_packets() {
    const char* id = std::getenv("QV_NET_ID");  // NOLINT(concurrency-mt-unsafe): read before any thread
    const auto listed = run_command("ip netns exec qv" + std::string(id != nullptr ? id : "") +
                                    "-snmp nft list counter inet quorvel_snmp silent_snmp");
    const auto at = listed.text.find("packets ");
    EXPECT_NE(at, std::string::npos) << listed.text;
    if (at == std::string::npos) return 0;
    return std::stoull(listed.text.substr(at + 8));
}

class SnmpLanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SNMP does not touch ICMP: tests/net/run.sh runs it in the datagram pass only.
        m_app.states().manage(m_state);
    }

    Answer snmp_get(Json args) {
        return run_task(m_runtime, commands::snmp_get(m_app, Request{"snmp_get", Json{{"args", std::move(args)}}, nullptr},
                                                      real_snmp_exchange()),
                        10s);
    }

    shell::FakeAppHandle m_app;
    std::shared_ptr<AppState> m_state = std::make_shared<AppState>(SecretKey{});
    runtime::Runtime m_runtime{2};
};

TEST_F(SnmpLanTest, TheDefaultGetReadsWhatSnmpgetReads) {
    const std::string expected_name = snmpget_value("1.3.6.1.2.1.1.5.0");
    const std::string expected_descr = snmpget_value("1.3.6.1.2.1.1.1.0");
    const std::string uptime_before = snmpget_value("1.3.6.1.2.1.1.3.0");
    EXPECT_EQ(expected_name, sys_name);
    EXPECT_EQ(expected_descr, sys_descr);

    const auto answer = snmp_get({{"host", agent}, {"community", community}});
    const std::string uptime_after = snmpget_value("1.3.6.1.2.1.1.3.0");
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto entries = decode_value<std::vector<SnmpEntry>>(Json::parse(answer.text));
    ASSERT_TRUE(entries.ok()) << entries.error();
    ASSERT_EQ(entries->size(), 3U);
    EXPECT_EQ((*entries)[0], (SnmpEntry{"1.3.6.1.2.1.1.5.0", expected_name}));
    EXPECT_EQ((*entries)[1], (SnmpEntry{"1.3.6.1.2.1.1.1.0", expected_descr}));
    EXPECT_EQ((*entries)[2].oid, "1.3.6.1.2.1.1.3.0");
    // Our read of the uptime lies between snmpget's two.
    const auto ticks = std::stoull((*entries)[2].value);
    EXPECT_GE(ticks, std::stoull(uptime_before));
    EXPECT_LE(ticks, std::stoull(uptime_after));

    const auto devices = snmp_devices_snapshot(*m_state);
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_EQ(devices[0].host, agent);
    EXPECT_EQ(devices[0].sys_name, sys_name);
    EXPECT_TRUE(devices[0].online);
    const auto stored = m_state->snmp_communities.snapshot();
    ASSERT_EQ(stored.count(std::string(agent)), 1U);
    EXPECT_EQ(decode_stored_secret(SecretKey{}, stored.at(std::string(agent))), community);
}

TEST_F(SnmpLanTest, TheAddressFormsAllReachTheAgent) {
    const std::string host(agent);
    for (const std::string& form : {host + ":161", " " + host + " ", std::string(agent_name),
                                    std::string(agent_name) + ":161"}) {
        SCOPED_TRACE(form);
        const auto entries = snmp_get_blocking(form, std::string(community), {"1.3.6.1.2.1.1.5.0"});
        ASSERT_TRUE(entries.ok()) << entries.error();
        ASSERT_EQ(entries->size(), 1U);
        EXPECT_EQ((*entries)[0].value, sys_name);
    }
    const auto unknown = snmp_get_blocking("no-such-host.lan.test", std::string(community), {"1.3.6.1.2.1.1.5.0"});
    ASSERT_FALSE(unknown.ok());
    EXPECT_FALSE(unknown.error().empty());
}

TEST_F(SnmpLanTest, AMissingOidIsLeftOutOfASuccessfulAnswer) {
    const auto missing = run_command(snmpget_command() + " " + std::string(agent) + " 1.3.6.1.2.1.1.99.0 2>&1");
    EXPECT_NE(missing.text.find("No Such Object"), std::string::npos) << missing.text;

    const auto entries = snmp_get_blocking(std::string(agent), std::string(community),
                                           {"1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.99.0", "1.3.6.1.2.1.1.1.0",
                                            "1.3.6.1.2.1.1.5.1"});
    ASSERT_TRUE(entries.ok()) << entries.error();
    EXPECT_EQ(*entries, (std::vector<SnmpEntry>{{"1.3.6.1.2.1.1.5.0", std::string(sys_name)},
                                                {"1.3.6.1.2.1.1.1.0", std::string(sys_descr)}}));
}

TEST_F(SnmpLanTest, AWrongCommunityAndASilentAgentTimeOut) {
    struct Row {
        const char* what;
        std::string host;
        std::string community;
    };
    const Row rows[] = {
        // snmpd drops a request with an unknown community without a word.
        {"a wrong community", std::string(agent), "not-the-community"},
        {"a port that drops everything", std::string(silent_agent), std::string(community)},
    };
    const auto silent_before = silent_packets();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto start = Clock::now();
        const auto entries = snmp_get_blocking(row.host, row.community, effective_oids({}));
        const auto took = Clock::now() - start;
        ASSERT_FALSE(entries.ok());
        EXPECT_EQ(entries.error(), "ReceiveError");
        EXPECT_EQ(entries.error().find(row.community), std::string::npos);
        // One timeout: the first failure ends the call before the next OID.
        EXPECT_GE(took, snmp_receive_timeout - lan::slack);
        EXPECT_LT(took, snmp_receive_timeout + 2 * lan::slack);
    }
    EXPECT_EQ(silent_packets(), silent_before + 1) << "only the first request is sent";
}

// The poller across an outage: online, offline for some cycles, online again.
TEST_F(SnmpLanTest, PollingFollowsTheAgentDownAndUpAgain) {
    const Json args{{"host", agent}, {"community", community}, {"intervalSecs", 5}};
    const auto started = run_task(
        m_runtime, commands::snmp_start(m_app, Request{"snmp_start", Json{{"args", args}}, nullptr},
                                        real_snmp_exchange(), poll_interval));
    ASSERT_TRUE(started.ok) << started.text;
    const auto id = Json::parse(started.text).get<std::string>();

    const auto device = [&] { return snmp_devices_snapshot(*m_state).at(0); };
    ASSERT_TRUE(m_app.wait_for_events(snmp_update_event, 1, phase_limit));
    const SnmpDevice online = device();
    EXPECT_TRUE(online.online);
    EXPECT_EQ(online.sys_name, sys_name);

    ASSERT_TRUE(control_agent("stop"));
    ASSERT_TRUE(m_app.wait_for_events(snmp_error_event, 2, phase_limit));
    const SnmpDevice offline = device();
    EXPECT_FALSE(offline.online);
    EXPECT_EQ(offline.sys_name, sys_name) << "the name of the last success is kept";
    EXPECT_GE(offline.last_seen, online.last_seen);

    ASSERT_TRUE(control_agent("start"));
    const auto updates_before = m_app.events_named(snmp_update_event).size();
    ASSERT_TRUE(m_app.wait_for_events(snmp_update_event, updates_before + 1, phase_limit));
    EXPECT_TRUE(device().online);

    cancel_task_slot(m_state->snmp_slot, m_state->task_notify);
    ASSERT_TRUE(m_app.wait_for_events(snmp_done_event, 1, phase_limit));

    // Each cycle is one event: updates, then one error per failed cycle,
    // then updates again, and done last.
    Strings names;
    for (const auto& event : m_app.events()) {
        const auto payload = Json::parse(event.payload_json);
        EXPECT_EQ(payload["taskId"], id);
        EXPECT_EQ(event.payload_json.find(community), std::string::npos);
        if (event.name == snmp_error_event) {
            EXPECT_EQ(payload["message"], "ReceiveError");
        }
        if (names.empty() || names.back() != event.name) names.push_back(event.name);
    }
    EXPECT_EQ(names, (Strings{"snmp:update", "snmp:error", "snmp:update", "snmp:done"}));
    EXPECT_EQ(Json::parse(m_app.events().back().payload_json)["cancelled"], true);
}

TEST_F(SnmpLanTest, AnIntervalBelowFiveSecondsPollsEveryFive) {
    const Json args{{"host", agent}, {"community", community}, {"intervalSecs", 1}, {"oids", {"1.3.6.1.2.1.1.5.0"}}};
    const auto started =
        run_task(m_runtime, commands::snmp_start_command(m_app, Request{"snmp_start", Json{{"args", args}}, nullptr}));
    ASSERT_TRUE(started.ok) << started.text;
    ASSERT_TRUE(m_app.wait_for_events(snmp_update_event, 1, phase_limit));
    const auto first = Clock::now();
    ASSERT_TRUE(m_app.wait_for_events(snmp_update_event, 2, phase_limit));
    const auto apart = Clock::now() - first;
    cancel_task_slot(m_state->snmp_slot, m_state->task_notify);
    ASSERT_TRUE(m_app.wait_for_events(snmp_done_event, 1, phase_limit));
    EXPECT_GE(apart, std::chrono::seconds(min_snmp_interval_secs) - lan::slack);
    EXPECT_LT(apart, std::chrono::seconds(min_snmp_interval_secs) + 2 * lan::slack);
    const auto updates = m_app.events_named(snmp_update_event);
    const auto seconds_apart = Json::parse(updates.at(1).payload_json)["timestamp"].get<std::uint64_t>() -
                               Json::parse(updates.at(0).payload_json)["timestamp"].get<std::uint64_t>();
    EXPECT_GE(seconds_apart, 4U);
    EXPECT_LE(seconds_apart, 6U);
}

// Not a test: tests/net/measure_snmp.sh runs it to compare one get of the
// default OIDs with snmpget reading the same OIDs from the same agent.
TEST_F(SnmpLanTest, DISABLED_MeasureGetAgainstSnmpget) {
    const char* rounds_text = std::getenv("QV_MEASURE_ROUNDS");  // NOLINT(concurrency-mt-unsafe): read before any thread
    const int rounds = rounds_text != nullptr ? std::max(1, std::atoi(rounds_text)) : 20;  // NOLINT(cert-err34-c)
    const auto oids = effective_oids({});
    std::string oid_words;
    for (const auto& oid : oids) oid_words += " " + oid;
    const auto snmpget = snmpget_command() + " -Oqv " + std::string(agent) + " 2>/dev/null";

    const auto median_ms = [](std::vector<double> samples) {
        std::sort(samples.begin(), samples.end());
        return samples[samples.size() / 2];
    };
    const auto time_ms = [](const auto& work) {
        const auto start = Clock::now();
        work();
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    std::vector<double> ours;
    std::vector<double> theirs_one_pdu;
    std::vector<double> theirs_per_oid;
    for (int round = 0; round < rounds; ++round) {
        ours.push_back(time_ms([&] {
            const auto entries = run_task(m_runtime, snmp_get_values(std::string(agent), std::string(community), oids));
            ASSERT_TRUE(entries.ok()) << entries.error();
            ASSERT_EQ(entries->size(), 3U);
        }));
        theirs_one_pdu.push_back(time_ms([&] { ASSERT_TRUE(run_command(snmpget + oid_words).ok); }));
        theirs_per_oid.push_back(time_ms([&] {
            for (const auto& oid : oids) ASSERT_TRUE(run_command(snmpget + " " + oid).ok);
        }));
    }
    const double our_ms = median_ms(ours);
    const double pdu_ms = median_ms(theirs_one_pdu);
    const double per_oid_ms = median_ms(theirs_per_oid);
    std::printf("snmp get of %zu OIDs, median of %d rounds\n", oids.size(), rounds);
    std::printf("  quorvel snmp_get_values (3 requests, in process) %8.3f ms\n", our_ms);
    std::printf("  snmpget, one PDU with the 3 OIDs (a process)     %8.3f ms   ratio %.2f\n", pdu_ms, our_ms / pdu_ms);
    std::printf("  snmpget, one process per OID                      %8.3f ms   ratio %.2f\n", per_oid_ms,
                our_ms / per_oid_ms);
}

}  // namespace
}  // namespace quorvel
