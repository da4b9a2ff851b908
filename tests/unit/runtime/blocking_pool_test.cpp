#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/blocking_pool.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "support/waiting.hpp"

namespace quorvel::runtime {
namespace {

using quorvel::testing::await_result;
using quorvel::testing::eventually;
using namespace std::chrono_literals;

// Bounds the wait of a held job, so a pool that never frees a thread fails
// the test instead of hanging it.
constexpr auto hold_limit = 10s;
constexpr int silent_peers = 8;

// Blocking work that waits, like a call to a peer that never answers, until
// the test lets it go.
struct Gate {
    std::promise<void> opened;
    std::shared_future<void> wait_for = opened.get_future().share();
    std::atomic<int> waiting{0};
    std::atomic<int> finished{0};

    auto silent_call() {
        return [this] {
            ++waiting;
            wait_for.wait_for(hold_limit);
            ++finished;
            return 0;
        };
    }
};

asio::awaitable<void> call_blocking(Runtime& runtime, std::function<int()> work, OneshotSender<int> done) {
    done.send(co_await runtime.run_blocking(std::move(work)));
}

TEST(BlockingPool, AHealthyCallAnswersWhileEightSilentOnesWait) {
    // More silent calls than the pool keeps resident threads.
    Gate gate;  // outlives the runtime, whose jobs wait on it
    Runtime runtime(2);
    std::vector<OneshotReceiver<int>> silent;
    for (int i = 0; i < silent_peers; ++i) {
        auto [done, result] = make_oneshot<int>();
        spawn(runtime.executor(), call_blocking(runtime, gate.silent_call(), std::move(done)));
        silent.push_back(std::move(result));
    }
    const bool all_waiting = eventually([&] { return gate.waiting.load() == silent_peers; });
    EXPECT_TRUE(all_waiting) << "every silent call holds a thread of its own";
    if (all_waiting) {
        auto [done, healthy] = make_oneshot<int>();
        spawn(runtime.executor(), call_blocking(runtime, [] { return 42; }, std::move(done)));
        EXPECT_EQ(await_result(healthy), 42);
        EXPECT_EQ(gate.finished.load(), 0) << "the healthy call answered only once the silent ones gave up";
    }

    gate.opened.set_value();
    for (auto& each : silent) EXPECT_EQ(await_result(each), 0);
}

TEST(BlockingPool, BeyondItsCapAJobWaitsForAFreeThread) {
    Gate gate;
    BlockingPool pool(0, 2, 1h);
    std::atomic<bool> third_ran{false};
    pool.post(gate.silent_call());
    pool.post(gate.silent_call());
    pool.post([&third_ran] { third_ran = true; });
    ASSERT_TRUE(eventually([&] { return gate.waiting.load() == 2; }));
    EXPECT_EQ(pool.threads(), 2U);
    EXPECT_FALSE(third_ran.load());
    gate.opened.set_value();
    EXPECT_TRUE(eventually([&] { return third_ran.load(); }));
    EXPECT_EQ(pool.threads(), 2U) << "the third job took a freed thread, it made none";
}

TEST(BlockingPool, IdleThreadsBeyondTheResidentOnesLeave) {
    Gate gate;
    BlockingPool pool(1, 8, 20ms);
    for (int i = 0; i < 3; ++i) pool.post(gate.silent_call());
    ASSERT_TRUE(eventually([&] { return gate.waiting.load() == 3; }));
    EXPECT_EQ(pool.threads(), 3U);
    gate.opened.set_value();
    EXPECT_TRUE(eventually([&] { return pool.threads() == 1U; }));
    // The one kept still serves.
    std::atomic<bool> ran{false};
    pool.post([&ran] { ran = true; });
    EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(BlockingPool, StopDropsQueuedJobsAndWaitsForTheRunningOne) {
    Gate gate;
    auto pool = std::make_unique<BlockingPool>(0, 1, 1h);
    auto dropped = std::make_shared<int>(0);
    std::atomic<bool> queued_ran{false};
    pool->post(gate.silent_call());
    ASSERT_TRUE(eventually([&] { return gate.waiting.load() == 1; }));
    pool->post([&queued_ran, keep = dropped] { queued_ran = true; });
    EXPECT_EQ(dropped.use_count(), 2);

    std::thread opener([&gate] {
        std::this_thread::sleep_for(20ms);
        gate.opened.set_value();
    });
    pool->stop();
    EXPECT_EQ(gate.finished.load(), 1) << "stop returned before the running job";
    EXPECT_EQ(pool->threads(), 0U);
    EXPECT_FALSE(queued_ran.load());
    EXPECT_EQ(dropped.use_count(), 1) << "the queued job was destroyed";
    pool->post([&queued_ran] { queued_ran = true; });  // after a stop: dropped
    pool.reset();
    opener.join();
    EXPECT_FALSE(queued_ran.load());
}

}  // namespace
}  // namespace quorvel::runtime
