#include "runtime/semaphore.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace quorvel::runtime {

namespace detail {

namespace {

// Sits in the waiter's cancellation slot, possibly past the semaphore.
struct CancelSemaphoreWait {
    std::weak_ptr<SemaphoreCore> core;
    std::uint64_t id;

    void operator()(asio::cancellation_type_t /*type*/) const {
        if (const auto shared = core.lock()) shared->cancel(id);
    }
};

}  // namespace

void SemaphoreCore::enqueue(ParkedHandler handler, asio::cancellation_slot slot) {
    std::unique_lock lock(mutex);
    if (available > 0) {
        --available;
        lock.unlock();
        handler.complete({});
        return;
    }
    const auto id = next_id++;
    // Installed under the lock, before anyone can hand this waiter a permit
    // and so resume it.
    if (slot.is_connected()) slot.emplace<CancelSemaphoreWait>(CancelSemaphoreWait{weak_from_this(), id});
    waiters.push_back(Waiter{id, std::move(handler)});
}

void SemaphoreCore::release() {
    ParkedHandler next;
    {
        const std::scoped_lock lock(mutex);
        if (waiters.empty()) {
            ++available;
            return;
        }
        next = std::move(waiters.front().handler);
        waiters.pop_front();
    }
    next.complete({});
}

void SemaphoreCore::cancel(std::uint64_t id) {
    ParkedHandler gone;
    {
        const std::scoped_lock lock(mutex);
        const auto found =
            std::find_if(waiters.begin(), waiters.end(), [id](const Waiter& waiter) { return waiter.id == id; });
        // Not queued any more: the permit is already on its way and the
        // acquire passes it on.
        if (found == waiters.end()) return;
        gone = std::move(found->handler);
        waiters.erase(found);
    }
    gone.complete(asio::error::operation_aborted);
}

}  // namespace detail

Semaphore::Semaphore(std::size_t permits) : m_core(std::make_shared<detail::SemaphoreCore>(permits)) {}

asio::awaitable<Semaphore::Permit> Semaphore::acquire() {
    if (auto permit = try_acquire()) co_return std::move(*permit);
    // Named, not written inside the co_await: GCC 12 destroys the captures of
    // a lambda in a co_await expression twice.
    auto wait_in_queue = [core = m_core](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        core->enqueue(detail::ParkedHandler(std::move(handler)), slot);
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
        std::move(wait_in_queue), asio::use_awaitable);
    Permit permit(m_core);
    // Granted, but cancelled before we resumed: the permit's release hands it
    // to the next waiter.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    co_return permit;
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
    {
        const std::scoped_lock lock(m_core->mutex);
        if (m_core->available == 0) return std::nullopt;
        --m_core->available;
    }
    return Permit(m_core);
}

std::size_t Semaphore::available() const {
    const std::scoped_lock lock(m_core->mutex);
    return m_core->available;
}

std::size_t Semaphore::waiting() const {
    const std::scoped_lock lock(m_core->mutex);
    return m_core->waiters.size();
}

}  // namespace quorvel::runtime
