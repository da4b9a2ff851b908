// A set of sub-tasks that can be stopped together and waited for.
//
// The scan and the traceroute fan their work out into sub-tasks; a stop must
// reach every outstanding one at once, and the owner may only report its end
// after the last one has ended. Each sub-task runs on a strand of the set's
// executor, or on the executor itself when that is a strand; give the set the
// owner's own executor (`co_await asio::this_coro::executor`) and the
// sub-tasks never run at the same time as the owner or each other.
//
// Sub-task bookkeeping (its cancellation signal, its entry) is dropped as soon
// as it ends, so a long-lived set does not grow. A sub-task ending with any
// exception other than its own cancellation ends the process, as top-level
// tasks do.
#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace quorvel::runtime {

namespace asio = boost::asio;

namespace detail {
struct TaskSetCore;
}

class TaskSet {
public:
    explicit TaskSet(asio::any_io_executor executor);
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;
    /// Aborts what is still running (a set should be joined before it goes;
    /// this is the last resort of an owner that unwinds early).
    ~TaskSet();

    void spawn(asio::awaitable<void> task);

    /// Emits terminal cancellation to every outstanding sub-task. Each one
    /// ends at its next co_await. Thread-safe.
    void abort();

    /// Completes once every sub-task has ended, at once when none runs. When
    /// the joining coroutine is cancelled, the sub-tasks are aborted, and join
    /// still waits for them before it ends with operation_aborted: nothing of
    /// the set outlives an owner that was joining it.
    ///
    /// A caller that is ALREADY cancelled when it reaches `co_await join()`
    /// throws at that co_await (Asio's throw_if_cancelled) before join runs,
    /// so nothing waits. Joining on a cancel path therefore needs
    /// `co_await asio::this_coro::throw_if_cancelled(false);` first.
    asio::awaitable<void> join();

    /// Sub-tasks not yet ended.
    [[nodiscard]] std::size_t size() const;

private:
    asio::any_io_executor m_executor;
    std::shared_ptr<detail::TaskSetCore> m_core;
};

}  // namespace quorvel::runtime
