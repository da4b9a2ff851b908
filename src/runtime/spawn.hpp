// Starting top-level tasks.
//
// Every task runs on a strand of its own, so its sub-operations (the two sides
// of a `||`, a timer and the socket it guards) never run at the same time and
// need no locks between them. A task never starts running inside spawn()
// itself, so spawning while holding a lock is safe.
//
// A task that ends with an exception is a bug: the exception's text goes to
// the standard error stream and the process ends. The one exception that is
// a normal end is Asio's operation_aborted while the task's cancellation
// state says it was cancelled (a cancelled coroutine throws it at its next
// co_await; through a `||` whose both sides were aborted it arrives wrapped
// in multiple_exceptions). An operation_aborted in a task nobody cancelled is
// still a bug.
#pragma once

#include <exception>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

namespace quorvel::runtime {

namespace asio = boost::asio;

namespace detail {

/// The exception is, or wraps, operation_aborted.
[[nodiscard]] bool is_operation_aborted(const std::exception_ptr& failure);

/// Writes the failure's text to the standard error stream and terminates.
[[noreturn]] void terminate_on_failure(const std::exception_ptr& failure) noexcept;

/// Runs `task` and ends normally when it ends by its own cancellation;
/// terminates on any other exception.
asio::awaitable<void> end_normally_or_terminate(asio::awaitable<void> task);

}  // namespace detail

/// The executor under the strand that `executor` is, when it is one of the
/// strands spawn() makes; otherwise `executor` itself. A task that fans out
/// work meant to run in parallel gives its TaskSet this rather than its own
/// executor, whose strand would run the sub-tasks one at a time.
[[nodiscard]] asio::any_io_executor without_strand(const asio::any_io_executor& executor);

/// Starts `task` on a fresh strand of `executor` (posted: it runs after this
/// returns).
void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task);

/// As above, cancellable through `slot`: emit on its signal from any thread
/// (one emission at a time, as with any signal); the emission reaches the
/// task on its strand. Asio hands a task terminal cancellation only (partial
/// and total are filtered out). The signal may go away at any time, and may
/// outlive the task.
void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task, asio::cancellation_slot slot);

}  // namespace quorvel::runtime
