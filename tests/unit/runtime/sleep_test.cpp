#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "runtime/channel.hpp"
#include "runtime/notifier.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sleep.hpp"
#include "runtime/spawn.hpp"

namespace quorvel::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto test_workers = 4;
constexpr auto short_sleep = 150ms;
constexpr auto long_sleep = 3s;      // "at once" must be far below this
constexpr auto at_once = 500ms;      // generous for a loaded sanitizer run
constexpr auto timer_slack = 150ms;  // how late a deadline may fire here
constexpr auto hang_limit = 5s;

// Runs one cancellable sleep as a task and answers how long it took. A sleep
// that never ends would leave its task on the test's freed locals, so that
// ends the run.
Clock::duration timed_sleep(Runtime& runtime, Notifier& notifier, Clock::duration duration,
                            std::function<bool()> condition) {
    auto [report, result] = make_oneshot<Clock::duration>();
    spawn(runtime.executor(),
          [](Notifier& waker, Clock::duration length, std::function<bool()> still_wanted,
             OneshotSender<Clock::duration> out) -> asio::awaitable<void> {
              const auto start = Clock::now();
              co_await cancellable_sleep(waker, length, std::move(still_wanted));
              out.send(Clock::now() - start);
          }(notifier, duration, std::move(condition), std::move(report)));
    auto received = result.recv_until(Clock::now() + hang_limit);
    if (received.status != RecvStatus::Received) {
        std::fprintf(stderr, "a cancellable sleep did not end in time\n");
        std::abort();
    }
    return *received.value;
}

// Notifies from a plain thread after `delay`, as a stop from the UI would.
class LaterNotify {
public:
    LaterNotify(
        Notifier& notifier, Clock::duration delay, std::function<void()> before = [] {})
        : m_thread([&notifier, delay, before = std::move(before)] {
              std::this_thread::sleep_for(delay);
              before();
              notifier.notify_waiters();
          }) {}
    LaterNotify(const LaterNotify&) = delete;
    LaterNotify& operator=(const LaterNotify&) = delete;
    ~LaterNotify() { m_thread.join(); }

private:
    std::thread m_thread;
};

TEST(CancellableSleep, EndsAtItsDeadlineWhenNeverWoken) {
    Notifier notifier;
    Runtime runtime(test_workers);
    const auto took = timed_sleep(runtime, notifier, short_sleep, [] { return true; });
    EXPECT_GE(took, short_sleep);
    EXPECT_LT(took, short_sleep + timer_slack);
}

TEST(CancellableSleep, ConditionFalseAtTheStartEndsAtOnce) {
    Notifier notifier;
    Runtime runtime(test_workers);
    int checks = 0;
    const auto took = timed_sleep(runtime, notifier, long_sleep, [&checks] {
        ++checks;
        return false;
    });
    EXPECT_LT(took, at_once);
    EXPECT_EQ(checks, 1);
}

TEST(CancellableSleep, WakeFromAnotherThreadWithTheConditionFalseEndsAtOnce) {
    Notifier notifier;
    Runtime runtime(test_workers);
    std::atomic<bool> active{true};
    const LaterNotify stop(notifier, 50ms, [&active] { active = false; });
    const auto took = timed_sleep(runtime, notifier, long_sleep, [&active] { return active.load(); });
    EXPECT_LT(took, at_once);
}

TEST(CancellableSleep, WakeWhileTheConditionHoldsKeepsTheOriginalDeadline) {
    Notifier notifier;
    Runtime runtime(test_workers);
    constexpr auto sleep_for = 400ms;
    constexpr auto wake_after = 200ms;
    std::atomic<int> checks{0};
    const LaterNotify unrelated(notifier, wake_after);
    const auto took = timed_sleep(runtime, notifier, sleep_for, [&checks] {
        ++checks;
        return true;
    });
    EXPECT_GE(took, sleep_for) << "a wake with the condition still true must not end the sleep";
    // A deadline restarted at the wake would end near wake_after + sleep_for.
    EXPECT_LT(took, sleep_for + timer_slack);
    EXPECT_GT(checks.load(), 1) << "the wake never reached the sleeper";
}

TEST(CancellableSleep, StopBetweenRegistrationAndConditionCheckStillEndsIt) {
    Notifier notifier;
    Runtime runtime(test_workers);
    // The first check sees the task still active, and the stop lands right
    // after it, before the sleep starts waiting.
    bool active = true;
    int checks = 0;
    const auto took = timed_sleep(runtime, notifier, long_sleep, [&] {
        if (checks++ == 0) {
            active = false;
            notifier.notify_waiters();
            return true;
        }
        return active;
    });
    EXPECT_LT(took, at_once);
    EXPECT_EQ(checks, 2);
}

}  // namespace
}  // namespace quorvel::runtime
