#include "runtime/sleep.hpp"

#include <exception>

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace quorvel::runtime {

namespace {

/// Waits for the registration or the deadline, whichever comes first. The
/// loser is cancelled and its operation_aborted swallowed by `||`; only when
/// both sides fail (this coroutine itself was cancelled) does it throw, and
/// then as plain operation_aborted rather than Asio's multiple_exceptions.
asio::awaitable<void> wake_or_deadline(Notifier::Registration& registration, asio::steady_timer& deadline) {
    using namespace asio::experimental::awaitable_operators;
    std::exception_ptr failure;
    try {
        co_await (registration.wait() || deadline.async_wait(asio::use_awaitable));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    std::rethrow_exception(failure);
}

}  // namespace

asio::awaitable<void> cancellable_sleep(Notifier& notifier, std::chrono::steady_clock::duration duration,
                                        std::function<bool()> condition) {
    // One deadline for the whole sleep, however often it is woken.
    asio::steady_timer deadline(co_await asio::this_coro::executor, duration);
    for (;;) {
        auto registration = notifier.register_wait();
        if (!condition()) co_return;
        // A wake that is already in is taken before looking at the deadline.
        if (!registration.notified()) co_await wake_or_deadline(registration, deadline);
        if (!registration.notified()) co_return;  // the deadline passed
        if (!condition()) co_return;
        // Still wanted: a fresh registration and on towards the same deadline.
    }
}

}  // namespace quorvel::runtime
