// The wait of the periodic task loops.
//
// A loop sleeps until its next round, but a stop (or any change that concerns
// it) must end the sleep at once. Stops arrive as wakes of the shared task
// notifier, and since one notifier serves every task a wake means nothing by
// itself: the sleeper re-checks its own condition and, while that still
// holds, sleeps on towards the deadline it started with (a wake never pushes
// the deadline back).
//
// The race it closes: a stop landing between the condition check and the
// wait. The registration is made before the check, so such a stop still
// counts and ends the sleep.
#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "runtime/notifier.hpp"

namespace quorvel::runtime {

/// Sleeps for `duration` or until a wake of `notifier` finds `condition`
/// false; returns at once when `condition` is false at the start. Runs on the
/// calling coroutine's executor (which must be a strand). Cancellation of the
/// calling coroutine ends it with operation_aborted, like any Asio operation.
asio::awaitable<void> cancellable_sleep(Notifier& notifier, std::chrono::steady_clock::duration duration,
                                        std::function<bool()> condition);

}  // namespace quorvel::runtime
