#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <set>

#include "app/dispatch.hpp"
#include "base/answer.hpp"
#include "shell/bridge.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/fake_shell.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

constexpr auto answer_timeout = 5s;

class DispatchTest : public ::testing::Test {
protected:
    DispatchTest() : m_runtime(2), m_dispatch(m_runtime) {
        m_app.states().manage(m_state);
    }

    struct Outcome {
        bool handled = false;
        std::optional<Answer> answer;
    };

    Outcome send(std::string name, std::variant<Json, BytesPayload> body) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        auto calls = std::make_shared<std::atomic<int>>(0);
        Request request{std::move(name), std::move(body), [promise, calls](Answer answer) {
                            if (calls->fetch_add(1) == 0) promise->set_value(std::move(answer));
                        }};
        Outcome outcome;
        outcome.handled = m_dispatch(m_app, std::move(request));
        if (outcome.handled && future.wait_for(answer_timeout) == std::future_status::ready) {
            outcome.answer = future.get();
        }
        EXPECT_LE(calls->load(), 1) << "a request is answered once";
        return outcome;
    }

    shell::FakeAppHandle m_app;
    std::shared_ptr<AppState> m_state = std::make_shared<AppState>(SecretKey{});
    runtime::Runtime m_runtime;
    Dispatcher m_dispatch;
};

TEST(CommandTable, HoldsTheThirtySixNamesWithTheirRoads) {
    const auto& table = command_table();
    std::set<std::string_view> names;
    int inline_count = 0;
    for (const auto& entry : table) {
        names.insert(entry.name);
        EXPECT_GE(entry.name.size(), 8U) << entry.name;
        EXPECT_LE(entry.name.size(), 25U) << entry.name;
        if (entry.road == Road::Inline) ++inline_count;
        // Exactly the body of its road.
        if (entry.road == Road::Inline) {
            EXPECT_NE(entry.inline_body, nullptr) << entry.name;
            EXPECT_EQ(entry.spawned_body, nullptr) << entry.name;
        } else {
            EXPECT_NE(entry.spawned_body, nullptr) << entry.name;
            EXPECT_EQ(entry.inline_body, nullptr) << entry.name;
        }
    }
    EXPECT_EQ(names.size(), 36U) << "names must be distinct";
    EXPECT_EQ(inline_count, 21);
    const auto road_of = [&](std::string_view name) {
        return std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.name == name; })->road;
    };
    EXPECT_EQ(road_of("stop_task"), Road::Spawned);
    EXPECT_EQ(road_of("probe_stop"), Road::Inline);
    EXPECT_EQ(road_of("wake_on_lan"), Road::Inline);
    EXPECT_EQ(road_of("get_downloaded_update"), Road::Spawned);
    EXPECT_EQ(road_of("cancel_update_download"), Road::Inline);
    EXPECT_EQ(road_of("get_update_support"), Road::Inline);
}

TEST_F(DispatchTest, MatchingIsExact) {
    const char* near_misses[] = {"Stop_task", " stop_task", "stop_task ", "stop_tas", "stop_tasks", "STOP_TASK", ""};
    for (const char* name : near_misses) {
        const auto outcome = send(name, Json::object({{"kind", "probe"}}));
        EXPECT_FALSE(outcome.handled) << '"' << name << '"';
    }
    EXPECT_EQ(shell::command_not_found_text("stop_task "), "Command stop_task  not found");
}

TEST_F(DispatchTest, SpawnedCommandAnswersFromItsTask) {
    struct Case {
        std::variant<Json, BytesPayload> body;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {Json::object({{"kind", "probe"}}), true, "null"},
        {Json::object({{"kind", "probe"}, {"extra", 1}}), true, "null"},  // unknown keys are ignored
        {Json::object({{"kind", "Probe"}}), false, "unknown task kind: Probe"},
        {Json::object(), false,
         "invalid args `kind` for command `stop_task`: command stop_task missing required key kind"},
        {Json::object({{"kind", 5}}), false,
         "invalid args `kind` for command `stop_task`: invalid type: integer `5`, expected a string"},
        {BytesPayload{"\x01\x02"}, false,
         "invalid args `kind` for command `stop_task`: command stop_task expected a value for key kind but the IPC "
         "call used a bytes payload"},
    };
    for (const auto& c : cases) {
        const auto outcome = send("stop_task", c.body);
        ASSERT_TRUE(outcome.handled);
        ASSERT_TRUE(outcome.answer.has_value()) << "no answer within the timeout";
        EXPECT_EQ(outcome.answer->ok, c.ok) << c.text;
        EXPECT_EQ(outcome.answer->text, c.text);
    }
}

TEST_F(DispatchTest, StopTaskStopsTheRunningTask) {
    const auto generation = *try_start(m_state->probe_slot, m_state->task_notify, "probe already running");
    const auto outcome = send("stop_task", Json::object({{"kind", "probe"}}));
    ASSERT_TRUE(outcome.answer.has_value());
    EXPECT_TRUE(outcome.answer->ok);
    EXPECT_FALSE(is_active(m_state->probe_slot, generation));
    EXPECT_EQ(m_state->probe_slot.generation(), generation + 1);
}

std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// The program's dispatcher: no runtime thread before the first spawned
// command (start-up changes the environment while it is the only thread),
// and that command still runs and answers.
using DispatchDeathTest = ::testing::Test;

TEST_F(DispatchDeathTest, DefaultDispatcherStartsTheRuntimeWithTheFirstSpawnedCommand) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            shell::FakeAppHandle app;
            app.states().manage(std::make_shared<AppState>(SecretKey{}));
            const auto send = [&](const char* name) {
                auto promise = std::make_shared<std::promise<Answer>>();
                auto answer = promise->get_future();
                Dispatcher dispatch;
                dispatch(app, Request{name, Json::object({{"kind", "probe"}}),
                                      [promise](Answer given) { promise->set_value(std::move(given)); }});
                return answer.wait_for(answer_timeout) == std::future_status::ready && answer.get().ok;
            };
            const std::size_t alone = thread_count();
            const bool inline_answered = send("get_running_tasks");
            const std::size_t after_inline = thread_count();
            const bool spawned_answered = send("stop_task");
            const std::size_t after_spawned = thread_count();
            std::fprintf(stderr, "threads %zu, %zu, %zu; answered %d %d\n", alone, after_inline, after_spawned,
                         inline_answered, spawned_answered);
            std::_Exit(inline_answered && spawned_answered && after_inline == alone && after_spawned > alone ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(AnswerEncoding, ResultsAndErrors) {
    EXPECT_EQ(answer_from(Result<void>{}).text, "null");
    const auto failed = answer_from(Result<void>(make_error("probe already running")));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, "probe already running");

    OrderedJson record;
    record["taskId"] = "probe-1";
    record["host"] = "10.0.0.1";
    record["latencyMs"] = 1.5;
    record["missing"] = nullptr;
    EXPECT_EQ(answer_from(Result<OrderedJson>(record)).text,
              R"({"taskId":"probe-1","host":"10.0.0.1","latencyMs":1.5,"missing":null})");
}

}  // namespace
}  // namespace quorvel
