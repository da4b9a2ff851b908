// "ping_start": argument decoding, the kept list, the mode rule, the busy
// answer and what a refused start leaves alone.
#include "commands/ping.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "services/ping/ping.hpp"
#include "state/task_slot.hpp"
#include "support/ping_monitor.hpp"

namespace quorvel {
namespace {

using testing::Behaviour;
using testing::PingMonitorTest;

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


}  // namespace
}  // namespace quorvel
