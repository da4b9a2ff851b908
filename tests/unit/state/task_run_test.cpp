// The task skeleton: the one done payload of every kind as the page reads it,
// the cancelled flag from the slot, and the gate that refuses every event
// after done, from other threads too.
#include "state/task_run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_shell.hpp"

namespace quorvel {
namespace {

struct Probe {
    std::string name;
};

}  // namespace

template <>
struct RecordTraits<Probe> {
    static constexpr std::string_view name = "Probe";
    static constexpr auto fields = std::tuple{field("name", &Probe::name)};
};

namespace {

class TaskRunTest : public ::testing::Test {
protected:
    TaskRunTest() { m_app.states().manage(m_state); }

    std::uint64_t claim(TaskKind kind) {
        const auto generation = try_start(m_state->slot(kind), m_state->task_notify, "busy");
        EXPECT_TRUE(generation);
        return *generation;
    }

    shell::FakeAppHandle m_app;
    std::shared_ptr<AppState> m_state = std::make_shared<AppState>(SecretKey{});
};

TEST(TaskDonePayload, EveryKindKeepsItsWireShape) {
    struct Row {
        TaskKind kind;
        const char* id;
        bool cancelled;
        std::optional<std::string> message;
        const char* json;
    };
    const std::vector<Row> rows = {
        {TaskKind::Probe, "probe-1", true, std::nullopt, R"({"cancelled":true,"taskId":"probe-1"})"},
        {TaskKind::Ping, "ping-1", true, std::nullopt, R"({"cancelled":true,"taskId":"ping-1"})"},
        {TaskKind::Snmp, "snmp-2", false, std::nullopt, R"({"cancelled":false,"taskId":"snmp-2"})"},
        {TaskKind::Traffic, "traffic-9", true, std::nullopt, R"({"cancelled":true,"taskId":"traffic-9"})"},
        // The traceroute's always carries its message, null when there is none.
        {TaskKind::Traceroute, "trace-1", false, std::nullopt,
         R"({"cancelled":false,"message":null,"taskId":"trace-1"})"},
        {TaskKind::Traceroute, "trace-3", false, "no address",
         R"({"cancelled":false,"message":"no address","taskId":"trace-3"})"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(to_json_text(task_done_payload(row.kind, row.id, row.cancelled, row.message)), row.json) << row.id;
    }
}

TEST_F(TaskRunTest, FinishSaysCancelledOnlyWhenTheSlotWasTakenAway) {
    {
        TaskRun run(m_app, m_state, TaskKind::Traffic, claim(TaskKind::Traffic));
        EXPECT_EQ(run.id(), "traffic-1");
        EXPECT_TRUE(run.finish());
    }
    {
        TaskRun run(m_app, m_state, TaskKind::Traffic, claim(TaskKind::Traffic));
        cancel_task_slot(m_state->traffic_slot, m_state->task_notify);
        EXPECT_FALSE(run.active());
        EXPECT_FALSE(run.finish());
    }
    const auto done = m_app.events_named("traffic:done");
    ASSERT_EQ(done.size(), 2U);
    EXPECT_EQ(done[0].payload_json, R"({"cancelled":false,"taskId":"traffic-1"})");
    EXPECT_EQ(done[1].payload_json, R"({"cancelled":true,"taskId":"traffic-2"})");
    EXPECT_FALSE(task_slot_running(m_state->traffic_slot));
}

TEST_F(TaskRunTest, NothingGoesOutAfterDone) {
    TaskRun run(m_app, m_state, TaskKind::Snmp, claim(TaskKind::Snmp));
    EXPECT_TRUE(run.emit("snmp:error", Json::object()));
    EXPECT_TRUE(run.emit("snmp:update", Probe{.name = "before"}));
    run.finish();
    EXPECT_FALSE(run.emit("snmp:error", Json::object()));
    EXPECT_FALSE(run.emit("snmp:update", Probe{.name = "after"}));
    run.emit_done();  // a second done event is never sent
    const auto all = m_app.events();
    ASSERT_EQ(all.size(), 3U);
    EXPECT_EQ(all[1].payload_json, R"({"name":"before"})");  // a record keeps its field order
    EXPECT_EQ(all.back().name, "snmp:done");
}

TEST_F(TaskRunTest, EmittersOnOtherThreadsNeverFollowTheDoneEvent) {
    TaskRun run(m_app, m_state, TaskKind::Ping, claim(TaskKind::Ping));
    std::atomic<bool> go{false};
    std::vector<std::thread> emitters;
    constexpr int threads = 4;
    constexpr int emits_each = 200;
    for (int t = 0; t < threads; ++t) {
        emitters.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < emits_each; ++i) run.emit("ping:update", Json::object());
        });
    }
    go.store(true);
    run.finish();
    for (auto& emitter : emitters) emitter.join();
    const auto all = m_app.events();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().name, "ping:done");
    EXPECT_EQ(m_app.events_named("ping:done").size(), 1U);
}

TEST_F(TaskRunTest, ReleaseRunsTheStoreOnceAndTheDoneEventComesLater) {
    TaskRun run(m_app, m_state, TaskKind::Probe, claim(TaskKind::Probe));
    int stores = 0;
    EXPECT_TRUE(run.release([&] { ++stores; }));
    EXPECT_EQ(stores, 1);
    EXPECT_FALSE(task_slot_running(m_state->probe_slot));
    EXPECT_TRUE(m_app.events().empty()) << "release alone sends nothing";
    EXPECT_TRUE(run.emit("probe:progress", Json::object())) << "the gate closes with the done event";
    run.emit_done();
    const auto done = m_app.events_named("probe:done");
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0].payload_json, R"({"cancelled":false,"taskId":"probe-1"})");
}

TEST_F(TaskRunTest, AStoppedRunStoresNothing) {
    TaskRun run(m_app, m_state, TaskKind::Probe, claim(TaskKind::Probe));
    cancel_task_slot(m_state->probe_slot, m_state->task_notify);
    int stores = 0;
    EXPECT_FALSE(run.release([&] { ++stores; }));
    EXPECT_EQ(stores, 0);
    run.emit_done();
    EXPECT_EQ(m_app.events_named("probe:done").at(0).payload_json, R"({"cancelled":true,"taskId":"probe-1"})");
}

TEST_F(TaskRunTest, ARefusedRunEndsCancelledThoughItOwnedTheSlot) {
    TaskRun run(m_app, m_state, TaskKind::Probe, claim(TaskKind::Probe));
    EXPECT_TRUE(run.release());
    run.emit_cancelled();
    run.emit_done();
    const auto done = m_app.events_named("probe:done");
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0].payload_json, R"({"cancelled":true,"taskId":"probe-1"})");
}

}  // namespace
}  // namespace quorvel
