#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "runtime/task_set.hpp"
#include "support/waiting.hpp"

namespace quorvel::runtime {
namespace {

using quorvel::testing::await_result;
using quorvel::testing::eventually;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto test_workers = 4;
constexpr auto never = 10s;  // a sub-task sleep that only an abort ends in time
constexpr auto at_once = 500ms;
constexpr auto hang_limit = 5s;

struct Counts {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};  // reached the end of their body
    std::atomic<int> ended{0};     // gone, however they ended
};

struct CountOnExit {
    std::atomic<int>& count;
    ~CountOnExit() { ++count; }
};

asio::awaitable<void> nap_then_count(Clock::duration nap, Counts& counts) {
    const CountOnExit on_exit{counts.ended};
    ++counts.started;
    asio::steady_timer timer(co_await asio::this_coro::executor, nap);
    co_await timer.async_wait(asio::use_awaitable);
    ++counts.finished;
}

// Reports how many sub-tasks had ended when the owner's frame went, however
// the owner ended.
struct ReportOnExit {
    Counts& counts;
    OneshotSender<int> report;
    ~ReportOnExit() { report.send(counts.ended.load()); }
};

TEST(TaskSet, AbortEndsEveryOutstandingSubTaskAndJoinReturns) {
    Counts counts;
    Runtime runtime(test_workers);
    auto [report, result] = make_oneshot<std::size_t>();
    const auto start = Clock::now();
    spawn(runtime.executor(), [](Counts& seen, OneshotSender<std::size_t> out) -> asio::awaitable<void> {
        TaskSet set(co_await asio::this_coro::executor);
        for (int i = 0; i < 5; ++i) set.spawn(nap_then_count(never, seen));
        // Let every sub-task reach its wait before the abort.
        asio::steady_timer settle(co_await asio::this_coro::executor, 20ms);
        co_await settle.async_wait(asio::use_awaitable);
        set.abort();
        co_await set.join();
        out.send(set.size());
    }(counts, std::move(report)));
    EXPECT_EQ(await_result(result), 0U);
    EXPECT_LT(Clock::now() - start, at_once);
    EXPECT_EQ(counts.started.load(), 5);
    EXPECT_EQ(counts.finished.load(), 0) << "an aborted sub-task ran past its await";
}

TEST(TaskSet, JoinWaitsForNaturalEnds) {
    Counts counts;
    Runtime runtime(test_workers);
    auto [report, result] = make_oneshot<int>();
    spawn(runtime.executor(), [](Counts& seen, OneshotSender<int> out) -> asio::awaitable<void> {
        TaskSet set(co_await asio::this_coro::executor);
        set.spawn(nap_then_count(30ms, seen));
        set.spawn(nap_then_count(60ms, seen));
        set.spawn(nap_then_count(90ms, seen));
        co_await set.join();
        out.send(seen.finished.load());
    }(counts, std::move(report)));
    EXPECT_EQ(await_result(result), 3) << "join returned before every sub-task ended";
}

TEST(TaskSet, JoinOfAnEmptySetReturnsAtOnceAndEndedTasksLeaveNoEntry) {
    Runtime runtime(test_workers);
    auto [report, result] = make_oneshot<std::size_t>();
    spawn(runtime.executor(), [](OneshotSender<std::size_t> out) -> asio::awaitable<void> {
        TaskSet set(co_await asio::this_coro::executor);
        co_await set.join();
        // Many short sub-tasks ending on other threads while the owner joins.
        std::atomic<int> ran{0};
        for (int i = 0; i < 200; ++i) {
            set.spawn([](std::atomic<int>& count) -> asio::awaitable<void> {
                ++count;
                co_return;
            }(ran));
        }
        co_await set.join();
        out.send(set.size() + static_cast<std::size_t>(200 - ran.load()));
    }(std::move(report)));
    EXPECT_EQ(await_result(result), 0U);
}

TEST(TaskSet, SubTaskMaySpawnIntoItsOwnSet) {
    Counts counts;
    Runtime runtime(1);  // one thread: a child started inside spawn() would deadlock on the set
    auto [report, result] = make_oneshot<int>();
    spawn(runtime.executor(), [](Counts& seen, OneshotSender<int> out) -> asio::awaitable<void> {
        TaskSet set(co_await asio::this_coro::executor);
        set.spawn([](TaskSet& same, Counts& inner) -> asio::awaitable<void> {
            same.spawn(nap_then_count(20ms, inner));
            ++inner.finished;
            co_return;
        }(set, seen));
        co_await set.join();
        out.send(seen.finished.load());
    }(counts, std::move(report)));
    EXPECT_EQ(await_result(result), 2) << "join must also wait for a sub-task spawned by a sub-task";
}

TEST(TaskSet, CancellingAJoiningOwnerAbortsItsSubTasksAndOutlivesThem) {
    Counts counts;
    Runtime runtime(test_workers);
    asio::cancellation_signal stop_owner;  // outlives the owner and the emission
    auto [report, result] = make_oneshot<int>();
    spawn(
        runtime.executor(),
        [](Counts& seen, OneshotSender<int> out) -> asio::awaitable<void> {
            const ReportOnExit on_exit{seen, std::move(out)};
            TaskSet set(co_await asio::this_coro::executor);
            for (int i = 0; i < 3; ++i) set.spawn(nap_then_count(never, seen));
            co_await set.join();
            ++seen.finished;  // never: the join ends in cancellation
        }(counts, std::move(report)),
        stop_owner.slot());
    const auto give_up = Clock::now() + hang_limit;
    while (counts.started.load() < 3 && Clock::now() < give_up) std::this_thread::yield();
    ASSERT_EQ(counts.started.load(), 3);
    const auto stopped_at = Clock::now();
    // Emitted from the test thread; spawn carries it over to the owner's strand.
    stop_owner.emit(asio::cancellation_type::terminal);
    EXPECT_EQ(await_result(result), 3) << "the owner ended while sub-tasks still ran";
    EXPECT_LT(Clock::now() - stopped_at, at_once);
    EXPECT_EQ(counts.finished.load(), 0);
}

}  // namespace
}  // namespace quorvel::runtime
