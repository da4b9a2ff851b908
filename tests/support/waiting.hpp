// Bounded waits for tests of threaded and asynchronous code: a test that
// would hang fails instead, within a fixed limit.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"

namespace quorvel::testing {

inline constexpr auto default_wait_limit = std::chrono::seconds(5);

/// The value a task reports through `result`. A task that does not report
/// within `limit` aborts the test run: the code under test lost a wake-up.
template <typename T>
T await_result(runtime::OneshotReceiver<T>& result,
               std::chrono::steady_clock::duration limit = default_wait_limit) {
    auto received = result.recv_until(std::chrono::steady_clock::now() + limit);
    if (received.status != runtime::RecvStatus::Received) {
        std::fprintf(stderr, "a runtime task did not report in time\n");
        std::abort();
    }
    return std::move(*received.value);
}

/// Polls `done` every millisecond until it holds (true) or `limit` passes
/// (false).
template <typename Predicate>
bool eventually(Predicate done, std::chrono::steady_clock::duration limit = default_wait_limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// Runs `task` on `runtime` and waits (bounded by `limit`) for its value.
template <typename T>
T run_task(runtime::Runtime& runtime, boost::asio::awaitable<T> task,
           std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
    // A void task reports that it ended.
    using Report = std::conditional_t<std::is_void_v<T>, bool, T>;
    auto [report, result] = runtime::make_oneshot<Report>();
    runtime::spawn(runtime.executor(),
                   [](boost::asio::awaitable<T> work, runtime::OneshotSender<Report> out) -> boost::asio::awaitable<void> {
                       if constexpr (std::is_void_v<T>) {
                           co_await std::move(work);
                           out.send(true);
                       } else {
                           out.send(co_await std::move(work));
                       }
                   }(std::move(task), std::move(report)));
    if constexpr (std::is_void_v<T>) {
        static_cast<void>(await_result(result, limit));
    } else {
        return await_result(result, limit);
    }
}

}  // namespace quorvel::testing
