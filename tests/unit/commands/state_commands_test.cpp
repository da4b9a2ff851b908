#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatch.hpp"
#include "base/answer.hpp"
#include "base/text.hpp"
#include "commands/close.hpp"
#include "commands/ping.hpp"
#include "commands/snmp.hpp"
#include "commands/state.hpp"
#include "commands/tasks.hpp"
#include "commands/traffic.hpp"
#include "runtime/channel.hpp"
#include "services/secret/secret.hpp"
#include "state/app_state.hpp"
#include "state/close_prompt.hpp"
#include "support/fake_shell.hpp"

using namespace quorvel::secret;
using namespace quorvel::traffic;

namespace quorvel::commands {
namespace {

using Strings = std::vector<std::string>;

Request request_of(std::string name, Json arguments = Json::object()) {
    return Request{std::move(name), std::move(arguments), nullptr};
}

Json targets_arg(const Strings& targets) { return Json::object({{"targets", targets}}); }

SecretKey key_of(std::uint8_t fill) {
    SecretKey key{};
    key.fill(fill);
    return key;
}

HostRecord host_with_status(std::string ip, std::string status) {
    HostRecord host;
    host.ip = std::move(ip);
    host.status = std::move(status);
    return host;
}

SnmpDevice device(std::string host, bool online) {
    SnmpDevice record;
    record.host = std::move(host);
    record.online = online;
    return record;
}

void start(TaskSlot& slot, AppState& state) { ASSERT_TRUE(try_start(slot, state.task_notify, "busy").ok()); }

class StateCommandsTest : public ::testing::Test {
protected:
    StateCommandsTest() { m_app.states().manage(m_state); }

    Answer run(InlineBody body, std::string name, Json arguments = Json::object()) {
        return body(m_app, request_of(std::move(name), std::move(arguments)));
    }

    static void expect_null(const Answer& answer) {
        EXPECT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(answer.text, "null");
    }

    shell::FakeAppHandle m_app;
    std::shared_ptr<AppState> m_state = std::make_shared<AppState>(key_of(1));
};

// ---------------------------------------------------------------- ping targets

TEST_F(StateCommandsTest, SetPingTargetsTrimsSkipsAndDeduplicates) {
    struct Case {
        const char* what;
        Strings given;
        Strings kept;
    };
    const Case cases[] = {
        {"spaced, bare, empty and blank give one target", {" 10.0.0.1 ", "10.0.0.1", "", "  "}, {"10.0.0.1"}},
        {"ideographic and no-break spaces", {"\u3000router\u00a0", "\u00a0\u3000"}, {"router"}},
        {"ASCII controls, line and paragraph separators", {"\t\n\v\f\r x \u2028\u2029"}, {"x"}},
        {"the rest of the White_Space set",
         {"\u0085a\u1680", "\u2000\u2001\u2005\u200a b \u202f\u205f"},
         {"a", "b"}},
        {"inner space is kept", {" a b "}, {"a b"}},
        // Zero-width space, the Mongolian vowel separator and the byte-order
        // mark look blank but are not White_Space.
        {"look-alikes are not trimmed", {"\u200bx", "y\u180e", "\ufeffz"}, {"\u200bx", "y\u180e", "\ufeffz"}},
        {"comparison is byte for byte", {"Host", "host", " host"}, {"Host", "host"}},
        {"first-given order", {"c", "a", "b", "a"}, {"c", "a", "b"}},
        {"nothing given", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_null(run(set_ping_targets_command, "set_ping_targets", targets_arg(c.given)));
        EXPECT_EQ(snapshot_ping_targets(*m_state), std::optional<Strings>(c.kept));
        EXPECT_EQ(m_state->ping_config.snapshot().targets, c.kept);
        EXPECT_EQ(m_state->ping_target_count.load(), c.kept.size());
    }
}

TEST_F(StateCommandsTest, SetPingTargetsKeepsTheFirst128DistinctTargets) {
    Strings given;
    Strings expected;
    for (int i = 0; i < 200; ++i) {
        const std::string target = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        // Repeats and a spaced twin of each: none of them count towards the cap.
        given.push_back(target);
        given.push_back(target);
        given.push_back(" " + target + "\u3000");
        if (expected.size() < ping::max_ping_targets) expected.push_back(target);
    }
    expect_null(run(set_ping_targets_command, "set_ping_targets", targets_arg(given)));
    const auto stored = snapshot_ping_targets(*m_state);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->size(), 128U);
    EXPECT_EQ(*stored, expected);
    EXPECT_EQ(m_state->ping_target_count.load(), 128U);
}

TEST_F(StateCommandsTest, SetPingTargetsReplacesOnlyTheTargetsOfThePingConfig) {
    m_state->ping_config.replace(PingConfig{{"old"}, "tcp", 5, 22});
    m_state->ping_target_count.store(9);
    expect_null(run(set_ping_targets_command, "set_ping_targets", targets_arg({"a", "b"})));
    const PingConfig config = m_state->ping_config.snapshot();
    EXPECT_EQ(config.targets, (Strings{"a", "b"}));
    EXPECT_EQ(config.mode, "tcp");
    EXPECT_EQ(config.interval_secs, 5U);
    EXPECT_EQ(config.tcp_port, 22U);
    EXPECT_EQ(m_state->ping_target_count.load(), 2U);
}

TEST_F(StateCommandsTest, SetPingTargetsWakesWaitersAndAsksForOneSave) {
    auto [sender, receiver] = runtime::make_channel<SaveRequest>();
    m_state->persist_tx.replace(std::move(sender));
    auto waiter = m_state->task_notify.register_wait();

    expect_null(run(set_ping_targets_command, "set_ping_targets", targets_arg({"a"})));

    EXPECT_TRUE(waiter.notified()) << "a running ping monitor must apply the new list at once";
    const auto now = std::chrono::steady_clock::now();
    auto first = receiver.recv_until(now);
    ASSERT_EQ(first.status, runtime::RecvStatus::Received);
    EXPECT_FALSE(first.value->is_flush());
    EXPECT_EQ(receiver.recv_until(now).status, runtime::RecvStatus::Timeout);
}

TEST_F(StateCommandsTest, EmptyPingTargetsArePresentAndCountZeroWhileThePingRuns) {
    m_state->ping_target_count.store(4);
    start(m_state->ping_slot, *m_state);
    expect_null(run(set_ping_targets_command, "set_ping_targets", targets_arg({})));
    EXPECT_EQ(run(get_recents_command, "get_recents").text,
              R"({"recentRanges":[],"recentPingTargets":[],"pingTargets":[]})");
    EXPECT_EQ(run(get_dashboard_command, "get_dashboard").text,
              R"({"onlineHosts":0,"pingActive":0,"trafficRxPerSec":0,"snmpDevices":0})");
}

TEST_F(StateCommandsTest, NotePingTargetsRecordsTheTextsUnchanged) {
    auto [sender, receiver] = runtime::make_channel<SaveRequest>();
    m_state->persist_tx.replace(std::move(sender));
    m_state->recent_ping_targets.replace({"y", "z"});

    expect_null(run(note_ping_targets_command, "note_ping_targets", targets_arg({" x", "y", " x", ""})));

    EXPECT_EQ(snapshot_recent_ping_targets(*m_state), (Strings{" x", "y", "", "z"}));
    EXPECT_FALSE(snapshot_ping_targets(*m_state).has_value()) << "the user's list is not touched";
    EXPECT_EQ(receiver.recv_until(std::chrono::steady_clock::now()).status, runtime::RecvStatus::Received);
}

TEST_F(StateCommandsTest, HundredThousandTargetsAreCappedAndRecordedOnce) {
    // The bridge accepts a list of any length; both commands run on the UI
    // thread, so their work must stay linear in it (the time is a bench's).
    Strings given;
    for (int i = 0; i < 100'000; ++i) given.push_back("t" + std::to_string(i % 60'000));
    m_state->recent_ping_targets.replace({"t3", "kept-old"});

    expect_null(run(set_ping_targets_command, "set_ping_targets", targets_arg(given)));
    expect_null(run(note_ping_targets_command, "note_ping_targets", targets_arg(given)));

    const auto stored = snapshot_ping_targets(*m_state);
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), ping::max_ping_targets);
    EXPECT_EQ(stored->back(), "t127");
    EXPECT_EQ(m_state->ping_target_count.load(), 128U);
    Strings newest;
    for (int i = 0; i < static_cast<int>(MAX_RECENTS); ++i) newest.push_back("t" + std::to_string(i));
    EXPECT_EQ(snapshot_recent_ping_targets(*m_state), newest);
}

// ---------------------------------------------------------------- recents

TEST_F(StateCommandsTest, RecentsAnswerNullUntilAListExists) {
    m_state->recent_ranges.replace({"10.0.0.0/24", "192.168.1.0/24"});
    m_state->recent_ping_targets.replace({"1.1.1.1"});
    // Keys that no parameter asks for are ignored.
    EXPECT_EQ(run(get_recents_command, "get_recents", Json::object({{"extra", 1}})).text,
              R"({"recentRanges":["10.0.0.0/24","192.168.1.0/24"],"recentPingTargets":["1.1.1.1"],)"
              R"("pingTargets":null})");
    m_state->ping_targets.replace(Strings{"8.8.8.8", "host"});
    EXPECT_EQ(run(get_recents_command, "get_recents").text,
              R"({"recentRanges":["10.0.0.0/24","192.168.1.0/24"],"recentPingTargets":["1.1.1.1"],)"
              R"("pingTargets":["8.8.8.8","host"]})");
}

// ---------------------------------------------------------------- dashboard and lists

TEST_F(StateCommandsTest, DashboardCountsExactlyOnlineHostsAndOnlineDevices) {
    m_state->scan_hosts.replace({
        host_with_status("10.0.0.1", "online"),
        host_with_status("10.0.0.2", "Online"),
        host_with_status("10.0.0.3", "online "),
        host_with_status("10.0.0.4", "offline"),
        host_with_status("10.0.0.5", "online"),
        host_with_status("10.0.0.6", ""),
    });
    m_state->snmp_devices.replace({device("a", true), device("b", false), device("c", true), device("d", true)});
    m_state->traffic_rate.store(5'000'000'000ULL);  // beyond 32 bits
    m_state->ping_target_count.store(7);

    EXPECT_EQ(run(get_dashboard_command, "get_dashboard").text,
              R"({"onlineHosts":2,"pingActive":0,"trafficRxPerSec":5000000000,"snmpDevices":3})")
        << "no ping monitor runs: the stale count must not show";

    start(m_state->ping_slot, *m_state);
    EXPECT_EQ(run(get_dashboard_command, "get_dashboard").text,
              R"({"onlineHosts":2,"pingActive":7,"trafficRxPerSec":5000000000,"snmpDevices":3})");
}

TEST_F(StateCommandsTest, HostsAndDevicesAnswerInStoredOrder) {
    HostRecord seen = host_with_status("10.0.0.9", "online");
    seen.mac = "aa:bb:cc:dd:ee:ff";
    seen.last_seen = 1700000000;
    seen.open_ports.push_back(OpenPort{22, "open", "ssh", 3});
    m_state->scan_hosts.replace({seen, host_with_status("10.0.0.1", "online")});
    EXPECT_EQ(run(get_scan_hosts_command, "get_scan_hosts").text,
              R"([{"ip":"10.0.0.9","mac":"aa:bb:cc:dd:ee:ff","hostname":null,"vendor":null,"status":"online",)"
              R"("lastSeen":1700000000,"openPorts":[{"port":22,"state":"open","protocol":"ssh","latencyMs":3}]},)"
              R"({"ip":"10.0.0.1","mac":null,"hostname":null,"vendor":null,"status":"online","openPorts":[]}])");

    SnmpDevice named = device("10.0.0.2", true);
    named.sys_name = "core";
    named.last_seen = 42;
    m_state->snmp_devices.replace({named, device("10.0.0.1", false)});
    EXPECT_EQ(run(get_snmp_devices_command, "get_snmp_devices").text,
              R"([{"host":"10.0.0.2","sysName":"core","lastSeen":42,"online":true},)"
              R"({"host":"10.0.0.1","sysName":null,"lastSeen":0,"online":false}])");
}

TEST_F(StateCommandsTest, EmptyStateAnswersEmptyLists) {
    EXPECT_EQ(run(get_scan_hosts_command, "get_scan_hosts").text, "[]");
    EXPECT_EQ(run(get_snmp_devices_command, "get_snmp_devices").text, "[]");
    EXPECT_EQ(run(get_running_tasks_command, "get_running_tasks").text, "[]");
}

// ---------------------------------------------------------------- SNMP communities

TEST_F(StateCommandsTest, SnmpCommunityIsTheClearTextOfTheTrimmedHostOrNull) {
    const SecretKey key = key_of(3);
    m_state->secret_key.replace(key);
    EXPECT_EQ(run(get_snmp_community_command, "get_snmp_community", Json::object({{"host", "10.0.0.1"}})).text,
              "null")
        << "nothing stored";

    const std::string sealed = encrypt_secret(key, "public");
    ASSERT_TRUE(sealed.starts_with("v2:"));
    m_state->snmp_communities.replace({
        {"10.0.0.1", sealed},
        {"Router", encrypt_secret(key, "s\u00e9cret\"")},
        {"10.0.0.2", encrypt_secret(key_of(4), "other key")},
        {"10.0.0.3", sealed.substr(0, sealed.size() - 2)},  // truncated
        {"10.0.0.4", "plain-community"},
        {" 10.0.0.5 ", sealed},
    });
    struct Case {
        const char* host;
        const char* answer;
    };
    const Case cases[] = {
        {"10.0.0.1", R"("public")"},
        {"Router", "\"s\u00e9cret\\\"\""},
        {"router", "null"},     // other letter case
        {" 10.0.0.1\t", R"("public")"},  // trimmed, as the view asks and the get stores
        {"10.0.0.5", R"("public")"},       // a key with spaces from an older session is still found
        {"10.0.0.9", "null"},   // not stored
        {"10.0.0.2", "null"},   // made under another key
        {"10.0.0.3", "null"},   // no longer decodes
        {"10.0.0.4", R"("plain-community")"},
    };
    for (const auto& c : cases) {
        const Answer answer = run(get_snmp_community_command, "get_snmp_community", Json::object({{"host", c.host}}));
        EXPECT_TRUE(answer.ok) << c.host;
        EXPECT_EQ(answer.text, c.answer) << c.host;
    }
}

// ---------------------------------------------------------------- running tasks

TEST_F(StateCommandsTest, RunningTasksListEveryKindInItsOrderWithItsLabel) {
    m_state->probe_range.replace("192.168.1.0/24");
    m_state->probe_phase.store(1);
    m_state->probe_percent.store(40);
    m_state->ping_target_count.store(3);
    m_state->traffic_interface.replace("eth0");
    m_state->traceroute_target.replace("example.test");
    m_state->snmp_host.replace("10.0.0.5");
    // Started in another order than the list's.
    start(m_state->snmp_slot, *m_state);
    start(m_state->traceroute_slot, *m_state);
    start(m_state->traffic_slot, *m_state);
    start(m_state->ping_slot, *m_state);
    start(m_state->probe_slot, *m_state);

    EXPECT_EQ(run(get_running_tasks_command, "get_running_tasks").text,
              R"([{"kind":"probe","label":"192.168.1.0/24","detail":"192.168.1.0/24","percent":40,"phase":1,)"
              R"("taskId":"probe-1"},)"
              "{\"kind\":\"ping\",\"label\":\"Ping \u00b7 3 targets\",\"detail\":\"3 targets\","
              R"("percent":null,"phase":null,"taskId":"ping-1"},)"
              "{\"kind\":\"traffic\",\"label\":\"Traffic \u00b7 eth0\",\"detail\":\"eth0\","
              R"("percent":null,"phase":null,"taskId":"traffic-1"},)"
              "{\"kind\":\"traceroute\",\"label\":\"Traceroute \u00b7 example.test\",\"detail\":\"example.test\","
              R"("percent":null,"phase":null,"taskId":"trace-1"},)"
              "{\"kind\":\"snmp\",\"label\":\"SNMP \u00b7 10.0.0.5\",\"detail\":\"10.0.0.5\","
              R"("percent":null,"phase":null,"taskId":"snmp-1"}])");
}

TEST_F(StateCommandsTest, RunningTaskEntriesFollowTheSlots) {
    m_state->probe_range.replace("10.0.0.0/30");
    m_state->probe_phase.store(0);
    m_state->probe_percent.store(0);
    start(m_state->probe_slot, *m_state);
    start(m_state->traffic_slot, *m_state);  // no interface text yet

    auto entries = running_task_entries(*m_state);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].kind, "probe");
    EXPECT_EQ(entries[0].percent, std::optional<std::uint32_t>(0)) << "the percent is always present";
    EXPECT_EQ(entries[0].phase, std::nullopt) << "phase 0 reads as null";
    EXPECT_EQ(entries[1].label, "Traffic \u00b7 ") << "an empty detail leaves the dot and its space";

    m_state->probe_phase.store(2);
    m_state->probe_percent.store(75);
    EXPECT_EQ(running_task_entries(*m_state)[0].phase, std::optional<std::uint32_t>(2));

    cancel_task_slot(m_state->traffic_slot, m_state->task_notify);
    cancel_task_slot(m_state->probe_slot, m_state->task_notify);
    EXPECT_TRUE(running_task_entries(*m_state).empty());
}

TEST_F(StateCommandsTest, ARunningTaskNamesTheIdItsEventsCarry) {
    // A page that reloads follows the running task by this id: after a
    // stop and a new start it must be the new task's, not the first one's.
    start(m_state->ping_slot, *m_state);
    EXPECT_EQ(running_task_entries(*m_state).at(0).task_id, "ping-1");
    cancel_task_slot(m_state->ping_slot, m_state->task_notify);
    start(m_state->ping_slot, *m_state);
    const auto entries = running_task_entries(*m_state);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].task_id, task_id(TaskKind::Ping, m_state->ping_slot.generation()));
    EXPECT_NE(entries[0].task_id, "ping-1");
}

// ---------------------------------------------------------------- interfaces

class InterfaceNamesTest : public ::testing::Test {
protected:
    std::filesystem::path make_net(const Strings& names) {
        const auto net = m_app.root() / "net";
        std::filesystem::create_directories(net);
        for (const auto& name : names) std::ofstream(net / name).put('\n');
        return net;
    }

    shell::FakeAppHandle m_app;  // only for its temporary directory
};

TEST_F(InterfaceNamesTest, AllThenTheNamesInByteOrder) {
    EXPECT_EQ(list_interface_names(make_net({"wlp2s0", "lo", "eth0"})), (Strings{"all", "eth0", "lo", "wlp2s0"}));
}

TEST_F(InterfaceNamesTest, ByteOrderPutsPrefixesAndUpperCaseFirstAndSkipsNonUtf8Names) {
    // "eth\u00e4" after "ethz": bytes compare unsigned (0xC3 > 'z').
    const auto net = make_net({"eth\u00e4", "eth0.100", "ethz", "eth0", "Eth1", "bad\xff\xfe"});
    EXPECT_EQ(list_interface_names(net), (Strings{"all", "Eth1", "eth0", "eth0.100", "ethz", "eth\u00e4"}));
}

TEST_F(InterfaceNamesTest, NoInterfacesAnswerTheEmptyListWithoutAll) {
    EXPECT_EQ(list_interface_names(make_net({})), Strings{});
    EXPECT_EQ(list_interface_names(make_net({"\xc3\x28"})), Strings{}) << "only a non-UTF-8 name";
    EXPECT_EQ(list_interface_names(m_app.root() / "absent"), Strings{});
}

// ---------------------------------------------------------------- stops

TEST_F(StateCommandsTest, EachStopMovesOnlyItsOwnRunningSlotAndAlwaysWakes) {
    struct Case {
        InlineBody body;
        const char* name;
        TaskSlot AppState::*slot;
    };
    const Case cases[] = {
        {probe_stop_command, "probe_stop", &AppState::probe_slot},
        {ping_stop_command, "ping_stop", &AppState::ping_slot},
        {traceroute_stop_command, "traceroute_stop", &AppState::traceroute_slot},
        {snmp_stop_command, "snmp_stop", &AppState::snmp_slot},
        {traffic_stop_command, "traffic_stop", &AppState::traffic_slot},
    };
    TaskSlot AppState::*const all_slots[] = {&AppState::probe_slot, &AppState::ping_slot, &AppState::traceroute_slot,
                                             &AppState::snmp_slot, &AppState::traffic_slot};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_state = std::make_shared<AppState>(key_of(1));  // every slot idle again
        m_app.states().manage(m_state);
        AppState& state = *m_state;
        TaskSlot& own = state.*c.slot;

        // Idle: the generation stays, the waiters still wake.
        const auto idle_generation = own.generation();
        auto idle_waiter = state.task_notify.register_wait();
        expect_null(run(c.body, c.name));
        EXPECT_EQ(own.generation(), idle_generation);
        EXPECT_TRUE(idle_waiter.notified());

        // Every slot running: only the command's own one stops.
        for (const auto slot : all_slots) {
            if (!task_slot_running(state.*slot)) start(state.*slot, state);
        }
        const auto running_generation = own.generation();
        auto running_waiter = state.task_notify.register_wait();
        expect_null(run(c.body, c.name));
        EXPECT_FALSE(task_slot_running(own));
        EXPECT_EQ(own.generation(), running_generation + 1);
        EXPECT_TRUE(running_waiter.notified());
        for (const auto slot : all_slots) {
            if (&(state.*slot) != &own) {
                EXPECT_TRUE(task_slot_running(state.*slot));
            }
        }
    }
}

// ---------------------------------------------------------------- close prompt

class ResolveCloseTest : public StateCommandsTest {
protected:
    ResolveCloseTest() { CLOSE_PROMPT_PENDING.store(true); }
    ~ResolveCloseTest() override { CLOSE_PROMPT_PENDING.store(false); }

    Answer resolve(const char* action) {
        return run(resolve_close_command, "resolve_close", Json::object({{"action", action}}));
    }
};

TEST_F(ResolveCloseTest, QuitExitsWithCodeZero) {
    auto& window = m_app.add_window("main");
    window.visible = true;
    expect_null(resolve("quit"));
    EXPECT_FALSE(CLOSE_PROMPT_PENDING.load());
    EXPECT_EQ(m_app.exit_codes(), std::vector<int>{0});
    EXPECT_TRUE(window.visible);
}

TEST_F(ResolveCloseTest, TrayHidesTheMainWindowOnly) {
    auto& main = m_app.add_window("main");
    auto& other = m_app.add_window("other");
    main.visible = true;
    other.visible = true;
    expect_null(resolve("tray"));
    EXPECT_FALSE(CLOSE_PROMPT_PENDING.load());
    EXPECT_FALSE(main.visible);
    EXPECT_TRUE(other.visible);
    EXPECT_TRUE(m_app.exit_codes().empty());
}

TEST_F(ResolveCloseTest, TrayWithoutATrayHostMinimisesTheMainWindow) {
    TRAY_NOTICE_GIVEN.store(false);
    auto& main = m_app.add_window("main");
    main.visible = true;
    m_app.tray_host = false;
    expect_null(resolve("tray"));
    EXPECT_TRUE(main.visible);
    EXPECT_EQ(main.iconify_count, 1);
    EXPECT_EQ(m_app.events_named(tray_missing_event).size(), 1U);
    TRAY_NOTICE_GIVEN.store(false);
}

TEST_F(ResolveCloseTest, TrayWithoutAWindowAnswersNull) {
    m_app.add_window("settings").visible = true;
    expect_null(resolve("tray"));
    EXPECT_FALSE(CLOSE_PROMPT_PENDING.load());
}

TEST_F(ResolveCloseTest, AFailingHideAnswersTheShellsTextAndStillClearsTheFlag) {
    auto& window = m_app.add_window("main");
    window.visible = true;
    window.fail_with = "the window is gone";
    const Answer answer = resolve("tray");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "the window is gone");
    EXPECT_FALSE(CLOSE_PROMPT_PENDING.load());
}

TEST_F(ResolveCloseTest, AnyOtherActionOnlyClearsTheFlag) {
    auto& window = m_app.add_window("main");
    window.visible = true;
    for (const char* action : {"cancel", "", "Quit", "tray "}) {
        CLOSE_PROMPT_PENDING.store(true);
        expect_null(resolve(action));
        EXPECT_FALSE(CLOSE_PROMPT_PENDING.load()) << '"' << action << '"';
        EXPECT_TRUE(window.visible) << '"' << action << '"';
    }
    EXPECT_TRUE(m_app.exit_codes().empty());
}

// ---------------------------------------------------------------- argument errors

TEST_F(StateCommandsTest, ArgumentErrorsAnswerTheWrappedTextsAndChangeNothing) {
    auto [sender, receiver] = runtime::make_channel<SaveRequest>();
    m_state->persist_tx.replace(std::move(sender));
    CLOSE_PROMPT_PENDING.store(true);
    struct Case {
        InlineBody body;
        const char* name;
        Json arguments;
        const char* text;
    };
    const Case cases[] = {
        {set_ping_targets_command, "set_ping_targets", Json::object(),
         "invalid args `targets` for command `set_ping_targets`: command set_ping_targets missing required key "
         "targets"},
        {set_ping_targets_command, "set_ping_targets", Json::object({{"targets", "10.0.0.1"}}),
         "invalid args `targets` for command `set_ping_targets`: invalid type: string \"10.0.0.1\", expected a "
         "sequence"},
        {set_ping_targets_command, "set_ping_targets", Json::object({{"targets", Json::array({"a", 1})}}),
         "invalid args `targets` for command `set_ping_targets`: invalid type: integer `1`, expected a string"},
        {note_ping_targets_command, "note_ping_targets", Json::object({{"target", Json::array()}}),
         "invalid args `targets` for command `note_ping_targets`: command note_ping_targets missing required key "
         "targets"},
        {get_snmp_community_command, "get_snmp_community", Json::object(),
         "invalid args `host` for command `get_snmp_community`: command get_snmp_community missing required key "
         "host"},
        {get_snmp_community_command, "get_snmp_community", Json::object({{"host", nullptr}}),
         "invalid args `host` for command `get_snmp_community`: invalid type: null, expected a string"},
        {resolve_close_command, "resolve_close", Json::object(),
         "invalid args `action` for command `resolve_close`: command resolve_close missing required key action"},
    };
    for (const auto& c : cases) {
        const Answer answer = run(c.body, c.name, c.arguments);
        EXPECT_FALSE(answer.ok) << c.text;
        EXPECT_EQ(answer.text, c.text);
    }
    EXPECT_FALSE(snapshot_ping_targets(*m_state).has_value());
    EXPECT_TRUE(snapshot_recent_ping_targets(*m_state).empty());
    EXPECT_EQ(m_state->ping_target_count.load(), 0U);
    EXPECT_EQ(receiver.recv_until(std::chrono::steady_clock::now()).status, runtime::RecvStatus::Timeout);
    EXPECT_TRUE(CLOSE_PROMPT_PENDING.load()) << "an undecodable answer is no answer to the prompt";
    EXPECT_TRUE(m_app.exit_codes().empty());
    CLOSE_PROMPT_PENDING.store(false);
}

TEST(StateCommandsWithoutState, AnswerTheStateNotManagedText) {
    shell::FakeAppHandle app;
    struct Case {
        InlineBody body;
        const char* name;
    };
    const Case cases[] = {
        {get_dashboard_command, "get_dashboard"},       {get_scan_hosts_command, "get_scan_hosts"},
        {get_snmp_devices_command, "get_snmp_devices"}, {get_snmp_community_command, "get_snmp_community"},
        {get_recents_command, "get_recents"},           {set_ping_targets_command, "set_ping_targets"},
        {note_ping_targets_command, "note_ping_targets"}, {get_running_tasks_command, "get_running_tasks"},
        {probe_stop_command, "probe_stop"},             {ping_stop_command, "ping_stop"},
        {traceroute_stop_command, "traceroute_stop"},   {snmp_stop_command, "snmp_stop"},
        {traffic_stop_command, "traffic_stop"},
    };
    for (const auto& c : cases) {
        const Answer answer = c.body(app, request_of(c.name, Json::object({{"host", "h"}, {"targets", Strings{}}})));
        EXPECT_FALSE(answer.ok) << c.name;
        EXPECT_EQ(answer.text, state_not_managed_text("state", c.name));
    }
}

// ---------------------------------------------------------------- pure helpers

TEST(TrimUnicodeWhitespace, StripsBothEndsOnly) {
    struct Case {
        const char* text;
        const char* trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {"\u3000", ""},
        {" \t a \u00a0 b \u2029\r\n", "a \u00a0 b"},
        {"\u205f\u202f\u2028x", "x"},
        // Characters that merely share bytes with white space stay whole:
        // U+3001 (E3 80 81) and U+2080 (E2 82 80).
        {"\u3001x\u2080", "\u3001x\u2080"},
        {"\u00a1", "\u00a1"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace quorvel::commands
