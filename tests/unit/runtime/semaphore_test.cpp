#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/semaphore.hpp"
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

struct Arrivals {
    std::mutex mutex;
    std::vector<int> order;
    void add(int who) {
        const std::scoped_lock lock(mutex);
        order.push_back(who);
    }
    std::vector<int> snapshot() {
        const std::scoped_lock lock(mutex);
        return order;
    }
};

// Acquires, notes its arrival and lets the permit go at once.
asio::awaitable<void> acquire_and_note(Semaphore& semaphore, int who, Arrivals& arrivals) {
    const auto permit = co_await semaphore.acquire();
    arrivals.add(who);
}

TEST(Semaphore, TryAcquireTakesFreePermitsAndDroppedPermitsComeBack) {
    Semaphore semaphore(2);
    auto first = semaphore.try_acquire();
    auto second = semaphore.try_acquire();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(semaphore.available(), 0U);
    EXPECT_FALSE(semaphore.try_acquire());
    first.reset();
    EXPECT_EQ(semaphore.available(), 1U);
    second->release();
    second->release();  // a released permit is spent; a second release gives nothing
    EXPECT_EQ(semaphore.available(), 2U);
}

TEST(Semaphore, WaitersGetPermitsInArrivalOrder) {
    Semaphore semaphore(1);
    Arrivals arrivals;
    Runtime runtime(test_workers);
    auto held = semaphore.try_acquire();
    ASSERT_TRUE(held);
    constexpr int waiters = 6;
    for (int who = 0; who < waiters; ++who) {
        spawn(runtime.executor(), acquire_and_note(semaphore, who, arrivals));
        // Each waiter is queued before the next one comes.
        ASSERT_TRUE(eventually([&] { return semaphore.waiting() == static_cast<std::size_t>(who + 1); }));
    }
    // A newcomer must not overtake the queue once the permit is free.
    held.reset();
    EXPECT_FALSE(semaphore.try_acquire().has_value() && semaphore.waiting() > 0);
    ASSERT_TRUE(eventually([&] { return arrivals.snapshot().size() == waiters; }));
    EXPECT_EQ(arrivals.snapshot(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    ASSERT_TRUE(eventually([&] { return semaphore.available() == 1; }));
}

TEST(Semaphore, CancelledWaiterLeavesTheQueueAndTakesNoPermit) {
    Semaphore semaphore(1);
    Arrivals arrivals;
    asio::cancellation_signal stop_first;
    Runtime runtime(test_workers);
    auto held = semaphore.try_acquire();
    spawn(runtime.executor(), acquire_and_note(semaphore, 1, arrivals), stop_first.slot());
    ASSERT_TRUE(eventually([&] { return semaphore.waiting() == 1; }));
    spawn(runtime.executor(), acquire_and_note(semaphore, 2, arrivals));
    ASSERT_TRUE(eventually([&] { return semaphore.waiting() == 2; }));

    stop_first.emit(asio::cancellation_type::terminal);
    ASSERT_TRUE(eventually([&] { return semaphore.waiting() == 1; }));
    held.reset();
    ASSERT_TRUE(eventually([&] { return arrivals.snapshot().size() == 1; }));
    EXPECT_EQ(arrivals.snapshot(), std::vector<int>{2});
    ASSERT_TRUE(eventually([&] { return semaphore.available() == 1; })) << "a permit was lost";
}

TEST(Semaphore, PermitHandedOverAsTheWaiterIsCancelledIsPassedOn) {
    Runtime runtime(test_workers);
    // The release and the cancellation race from two threads; whichever wins,
    // the permit must end up free again and the queue empty.
    for (int round = 0; round < 100; ++round) {
        Semaphore semaphore(1);
        Arrivals arrivals;
        asio::cancellation_signal stop_waiter;
        auto held = semaphore.try_acquire();
        auto [report, result] = make_oneshot<bool>();
        spawn(
            runtime.executor(),
            [](Semaphore& gate, OneshotSender<bool> out) -> asio::awaitable<void> {
                struct ReportOnExit {
                    OneshotSender<bool> report;
                    ~ReportOnExit() { report.send(true); }
                } on_exit{std::move(out)};
                const auto permit = co_await gate.acquire();
                // Got it first: hold it over one more await, where the
                // cancellation lands.
                asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
                co_await timer.async_wait(asio::use_awaitable);
            }(semaphore, std::move(report)),
            stop_waiter.slot());
        ASSERT_TRUE(eventually([&] { return semaphore.waiting() == 1; }));
        std::thread releasing([&held] { held.reset(); });
        stop_waiter.emit(asio::cancellation_type::terminal);
        releasing.join();
        EXPECT_TRUE(await_result(result));
        ASSERT_TRUE(eventually([&] { return semaphore.available() == 1; })) << "round " << round;
        EXPECT_EQ(semaphore.waiting(), 0U);
    }
}

TEST(Semaphore, BoundsTheNumberOfTasksInFlight) {
    constexpr std::size_t permits = 3;
    constexpr int tasks = 12;
    Semaphore semaphore(permits);
    std::atomic<int> in_flight{0};
    std::atomic<int> most{0};
    std::atomic<int> done{0};
    Runtime runtime(test_workers);
    auto [report, result] = make_oneshot<bool>();
    spawn(runtime.executor(),
          [](Semaphore& gate, std::atomic<int>& now, std::atomic<int>& peak, std::atomic<int>& finished,
             OneshotSender<bool> out) -> asio::awaitable<void> {
              TaskSet set(co_await asio::this_coro::executor);
              for (int i = 0; i < tasks; ++i) {
                  set.spawn([](Semaphore& inner, std::atomic<int>& current, std::atomic<int>& high,
                               std::atomic<int>& count) -> asio::awaitable<void> {
                      const auto permit = co_await inner.acquire();
                      const int running = ++current;
                      int seen = high.load();
                      while (running > seen && !high.compare_exchange_weak(seen, running)) {
                      }
                      asio::steady_timer work(co_await asio::this_coro::executor, 5ms);
                      co_await work.async_wait(asio::use_awaitable);
                      --current;
                      ++count;
                  }(gate, now, peak, finished));
              }
              co_await set.join();
              out.send(true);
          }(semaphore, in_flight, most, done, std::move(report)));
    EXPECT_TRUE(await_result(result));
    EXPECT_EQ(done.load(), tasks);
    EXPECT_EQ(most.load(), static_cast<int>(permits));
    EXPECT_EQ(semaphore.available(), permits);
}

}  // namespace
}  // namespace quorvel::runtime
