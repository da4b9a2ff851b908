#include "runtime/spawn.hpp"

#include <cstdio>
#include <memory>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace quorvel::runtime {

namespace detail {

namespace {

// The cancellation of one task: the signal its cancellation state lives in
// and the strand where that state may be touched.
struct TaskCancellation {
    explicit TaskCancellation(asio::strand<asio::any_io_executor> task_strand) : strand(std::move(task_strand)) {}
    asio::strand<asio::any_io_executor> strand;
    asio::cancellation_signal signal;
};

struct TerminateOnFailure {
    // Held by the completion handler, so for exactly as long as the task
    // runs (and no longer: the strand must not outlive its io_context).
    std::shared_ptr<TaskCancellation> cancellation;

    void operator()(const std::exception_ptr& failure) const {
        if (failure) terminate_on_failure(failure);
    }
};

// Sits in the caller's slot and carries each emission over to the task's
// strand, where the task's own cancellation handlers run. The reference is
// weak: an emission after the task has ended does nothing, and the caller's
// signal may outlive the task, or the runtime, or go away right after it
// emitted.
struct ForwardCancellation {
    std::weak_ptr<TaskCancellation> task;

    void operator()(asio::cancellation_type_t type) const {
        if (auto running = task.lock()) {
            auto strand = running->strand;
            asio::post(strand, [running = std::move(running), type] { running->signal.emit(type); });
        }
    }
};

}  // namespace

bool is_operation_aborted(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& error) {
        return error.code() == asio::error::operation_aborted;
    } catch (const asio::multiple_exceptions& errors) {
        return is_operation_aborted(errors.first_exception());
    } catch (...) {
        return false;
    }
}

void terminate_on_failure(const std::exception_ptr& failure) noexcept {
    if (!failure) std::terminate();
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "[quorvel] task failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "[quorvel] task failed with a non-standard exception\n");
    }
    std::fflush(stderr);
    std::terminate();
}

asio::awaitable<void> end_normally_or_terminate(asio::awaitable<void> task) {
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // Asked for outside the handler: a catch block cannot co_await.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none && is_operation_aborted(failure)) co_return;
    terminate_on_failure(failure);
}

}  // namespace detail

// Both overloads start the task with a post onto its strand rather than a
// co_spawn from here: co_spawn from a runtime thread may run the task inline
// up to its first suspension, inside whatever the caller was doing (and under
// whatever lock it held). Posted, a task never starts before spawn returns.

void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task) {
    auto strand = asio::make_strand(executor);
    asio::post(strand, [strand, task = std::move(task)]() mutable {
        asio::co_spawn(strand, detail::end_normally_or_terminate(std::move(task)),
                       asio::bind_executor(strand, detail::TerminateOnFailure{}));
    });
}

void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task, asio::cancellation_slot slot) {
    auto strand = asio::make_strand(executor);
    auto cancellation = std::make_shared<detail::TaskCancellation>(strand);
    // Emissions are posted to the same strand after the start below, so the
    // task is connected to the signal before any of them arrives.
    if (slot.is_connected()) slot.emplace<detail::ForwardCancellation>(detail::ForwardCancellation{cancellation});
    asio::post(strand, [cancellation = std::move(cancellation), task = std::move(task)]() mutable {
        const auto strand_of_task = cancellation->strand;
        const auto task_slot = cancellation->signal.slot();
        asio::co_spawn(
            strand_of_task, detail::end_normally_or_terminate(std::move(task)),
            asio::bind_cancellation_slot(
                task_slot, asio::bind_executor(strand_of_task, detail::TerminateOnFailure{std::move(cancellation)})));
    });
}

asio::any_io_executor without_strand(const asio::any_io_executor& executor) {
    if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) {
        return strand->get_inner_executor();
    }
    return executor;
}

}  // namespace quorvel::runtime
