#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/channel.hpp"
#include "runtime/notifier.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "support/waiting.hpp"

namespace quorvel::runtime {
namespace {

using quorvel::testing::await_result;
using quorvel::testing::eventually;

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

constexpr auto test_workers = 4;
constexpr auto hang_limit = 2s;      // a wait this long means a lost wake
constexpr auto quiet_period = 30ms;  // long enough for a wrong wake to show

// The value a task reports. A task that never reports would go on running on
// the test's freed locals, so a hang ends the whole run instead.
asio::awaitable<void> wait_and_report(Notifier::Registration& registration, OneshotSender<bool> report) {
    co_await registration.wait();
    report.send(registration.notified());
}

TEST(Notifier, WakeFromAnotherThreadIsNeverLost) {
    Notifier notifier;
    Runtime runtime(test_workers);
    // Each round races the notifying thread against the start of wait(), so
    // over many rounds both orders (and the window between them) occur.
    for (int round = 0; round < 300; ++round) {
        auto registration = notifier.register_wait();
        auto [report, result] = make_oneshot<bool>();
        std::thread notifying([&notifier, round] {
            if (round % 2 == 0) std::this_thread::yield();
            notifier.notify_waiters();
        });
        spawn(runtime.executor(), wait_and_report(registration, std::move(report)));
        notifying.join();
        EXPECT_TRUE(await_result(result, hang_limit));
    }
}

TEST(Notifier, NotifyBeforeTheWaitStartsStillCounts) {
    Notifier notifier;
    Runtime runtime(test_workers);
    auto registration = notifier.register_wait();
    std::thread([&notifier] { notifier.notify_waiters(); }).join();
    EXPECT_TRUE(registration.notified());
    auto [report, result] = make_oneshot<bool>();
    spawn(runtime.executor(), wait_and_report(registration, std::move(report)));
    EXPECT_TRUE(await_result(result, hang_limit));
}

TEST(Notifier, WaitStartedBeforeTheNotifyEndsOnTheNotify) {
    Notifier notifier;
    Runtime runtime(test_workers);
    auto registration = notifier.register_wait();
    auto [report, result] = make_oneshot<bool>();
    spawn(runtime.executor(), wait_and_report(registration, std::move(report)));
    ASSERT_EQ(result.recv_until(std::chrono::steady_clock::now() + quiet_period).status, RecvStatus::Timeout)
        << "woke without a notification";
    std::thread([&notifier] { notifier.notify_waiters(); }).join();
    EXPECT_TRUE(await_result(result, hang_limit));
}

TEST(Notifier, OneNotifyWakesEveryRegisteredWaiter) {
    constexpr std::size_t waiters = 8;
    Notifier notifier;
    std::vector<Notifier::Registration> registrations;
    for (std::size_t i = 0; i < waiters; ++i) registrations.push_back(notifier.register_wait());
    Runtime runtime(test_workers);
    std::vector<OneshotReceiver<bool>> results;
    for (auto& registration : registrations) {
        auto [report, result] = make_oneshot<bool>();
        spawn(runtime.executor(), wait_and_report(registration, std::move(report)));
        results.push_back(std::move(result));
    }
    std::thread([&notifier] { notifier.notify_waiters(); }).join();
    for (auto& result : results) EXPECT_TRUE(await_result(result, hang_limit));
}

TEST(Notifier, KeepsNoPermitForALaterRegistration) {
    Notifier notifier;
    Runtime runtime(test_workers);
    notifier.notify_waiters();
    auto registration = notifier.register_wait();
    EXPECT_FALSE(registration.notified());

    auto [report, result] = make_oneshot<std::size_t>();
    spawn(runtime.executor(),
          [](Notifier::Registration& waiting, OneshotSender<std::size_t> winner) -> asio::awaitable<void> {
              asio::steady_timer timer(co_await asio::this_coro::executor, quiet_period);
              const auto first = co_await (waiting.wait() || timer.async_wait(asio::use_awaitable));
              winner.send(first.index());
          }(registration, std::move(report)));
    EXPECT_EQ(await_result(result, hang_limit), 1U) << "the earlier notification must not end a later wait";
}

TEST(Notifier, CancelledWaitLeavesTheRegistrationUsable) {
    Notifier notifier;
    Runtime runtime(test_workers);
    auto registration = notifier.register_wait();
    auto [report, result] = make_oneshot<bool>();
    spawn(runtime.executor(), [](Notifier::Registration& waiting, OneshotSender<bool> out) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
        co_await (waiting.wait() || timer.async_wait(asio::use_awaitable));  // the timer wins; the wait is cancelled
        co_await waiting.wait();
        out.send(waiting.notified());
    }(registration, std::move(report)));
    std::this_thread::sleep_for(quiet_period);
    notifier.notify_waiters();
    EXPECT_TRUE(await_result(result, hang_limit));
}

}  // namespace
}  // namespace quorvel::runtime
