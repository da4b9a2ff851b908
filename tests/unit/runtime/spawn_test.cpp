#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "support/waiting.hpp"

namespace quorvel::runtime {
namespace {

using quorvel::testing::await_result;
using quorvel::testing::eventually;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto test_workers = 2;
constexpr auto never = 10s;
constexpr auto hang_limit = 5s;

template <typename T>
struct SendOnExit {
    OneshotSender<T> report;
    T value;
    ~SendOnExit() { report.send(value); }
};

struct BlockingOutcome {
    int value = 0;
    bool ran_off_the_caller_thread = false;
    bool resumed_on_the_callers_strand = false;
};

TEST(Runtime, RunBlockingRunsOnThePoolAndResumesOnTheCallersStrand) {
    Runtime runtime(test_workers);
    auto [report, result] = make_oneshot<BlockingOutcome>();
    spawn(runtime.executor(), [](Runtime& rt, OneshotSender<BlockingOutcome> out) -> asio::awaitable<void> {
        const auto caller = std::this_thread::get_id();
        BlockingOutcome outcome;
        auto work = [caller, &outcome] {
            outcome.ran_off_the_caller_thread = std::this_thread::get_id() != caller;
            return 6 * 7;
        };
        outcome.value = co_await rt.run_blocking(std::move(work));
        const auto executor = co_await asio::this_coro::executor;
        const auto* strand = executor.target<asio::strand<asio::any_io_executor>>();
        outcome.resumed_on_the_callers_strand = strand != nullptr && strand->running_in_this_thread();
        out.send(outcome);
    }(runtime, std::move(report)));
    const auto outcome = await_result(result);
    EXPECT_EQ(outcome.value, 42);
    EXPECT_TRUE(outcome.ran_off_the_caller_thread);
    EXPECT_TRUE(outcome.resumed_on_the_callers_strand);
}

TEST(Runtime, RunBlockingCarriesTheWorksExceptionToTheCaller) {
    Runtime runtime(test_workers);
    auto [report, result] = make_oneshot<std::string>();
    spawn(runtime.executor(), [](Runtime& rt, OneshotSender<std::string> out) -> asio::awaitable<void> {
        std::string caught;
        try {
            co_await rt.run_blocking([] { throw std::runtime_error("disk gone"); });
        } catch (const std::runtime_error& error) {
            caught = error.what();
        }
        out.send(caught);
    }(runtime, std::move(report)));
    EXPECT_EQ(await_result(result), "disk gone");
}

TEST(Runtime, CallerCancelledDuringBlockingWorkWaitsForItThenEnds) {
    Runtime runtime(test_workers);
    std::promise<void> gate;  // holds the blocking work until the cancel is in
    auto opened = gate.get_future().share();
    std::atomic<bool> work_finished{false};
    asio::cancellation_signal stop;
    auto [report, result] = make_oneshot<bool>();
    spawn(
        runtime.executor(),
        [](Runtime& rt, std::shared_future<void> wait_for, std::atomic<bool>& finished,
           OneshotSender<bool> out) -> asio::awaitable<void> {
            // Reports whether the blocking work was over when the caller's
            // frame went: the work refers to the caller's locals.
            struct ReportOnExit {
                OneshotSender<bool> report;
                std::atomic<bool>& over;
                ~ReportOnExit() { report.send(over.load()); }
            } const on_exit{std::move(out), finished};
            int local = 0;
            // Named: GCC 12 destroys the captures of a lambda written inside a
            // co_await expression twice.
            auto work = [&local, wait_for, &finished] {
                wait_for.wait();
                local = 1;
                finished = true;
            };
            co_await rt.run_blocking(std::move(work));
            asio::steady_timer timer(co_await asio::this_coro::executor, never);
            co_await timer.async_wait(asio::use_awaitable);  // throws: cancelled
        }(runtime, opened, work_finished, std::move(report)),
        stop.slot());
    std::this_thread::sleep_for(20ms);
    stop.emit(asio::cancellation_type::terminal);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(work_finished.load());
    gate.set_value();
    EXPECT_TRUE(await_result(result)) << "the caller ended before its blocking work";
}

TEST(Runtime, ShutdownIsIdempotent) {
    Runtime runtime(test_workers);
    runtime.shutdown();
    runtime.shutdown();
    SUCCEED();
}

TEST(Spawn, CancelledTaskEndsNormallyEvenThroughARace) {
    using namespace asio::experimental::awaitable_operators;
    Runtime runtime(test_workers);
    auto [report, result] = make_oneshot<bool>();
    {
        asio::cancellation_signal stop;  // dropped right after the emission
        spawn(
            runtime.executor(),
            [](OneshotSender<bool> out) -> asio::awaitable<void> {
                const SendOnExit<bool> on_exit{std::move(out), true};
                const auto executor = co_await asio::this_coro::executor;
                asio::steady_timer first(executor, never);
                asio::steady_timer second(executor, never);
                // Both sides abort, which Asio reports as multiple_exceptions.
                co_await (first.async_wait(asio::use_awaitable) || second.async_wait(asio::use_awaitable));
            }(std::move(report)),
            stop.slot());
        std::this_thread::sleep_for(20ms);
        stop.emit(asio::cancellation_type::terminal);
    }
    // Reaching here with the process alive is the point; the report proves
    // the task is over.
    EXPECT_TRUE(await_result(result));
}

TEST(Spawn, NeverStartsTheTaskInsideTheCall) {
    // One event thread: a task started inline would have run by the time
    // spawn returns, since nothing else could run it.
    Runtime runtime(1);
    auto [report, result] = make_oneshot<bool>();
    spawn(runtime.executor(), [](asio::any_io_executor executor, OneshotSender<bool> out) -> asio::awaitable<void> {
        bool child_ran = false;
        spawn(executor, [](bool& ran) -> asio::awaitable<void> {
            ran = true;
            co_return;
        }(child_ran));
        const bool ran_inside_spawn = child_ran;
        // Let the child run before this frame (and `child_ran`) goes.
        asio::steady_timer settle(executor, 10ms);
        co_await settle.async_wait(asio::use_awaitable);
        out.send(!ran_inside_spawn && child_ran);
    }(runtime.executor(), std::move(report)));
    EXPECT_TRUE(await_result(result));
}

using SpawnDeathTest = ::testing::Test;

TEST_F(SpawnDeathTest, TaskEndingWithAnExceptionEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Runtime runtime(test_workers);
            spawn(runtime.executor(), []() -> asio::awaitable<void> {
                throw std::logic_error("invariant broken");
                co_return;
            }());
            std::this_thread::sleep_for(hang_limit);
        },
        "invariant broken");
}

TEST_F(SpawnDeathTest, OperationAbortedInATaskNobodyCancelledEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Runtime runtime(test_workers);
            spawn(runtime.executor(), []() -> asio::awaitable<void> {
                throw boost::system::system_error(asio::error::operation_aborted);
                co_return;
            }());
            std::this_thread::sleep_for(hang_limit);
        },
        "task failed");
}

}  // namespace
}  // namespace quorvel::runtime
