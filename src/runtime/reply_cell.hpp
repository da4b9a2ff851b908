// A value that another thread or context delivers once, and one coroutine
// that waits for it, cancellably.
//
// The waiter may give up (cancellation) before the value comes; a value that
// comes after that is dropped with the cell. The deliverer never blocks
// beyond the cell's lock, so a plain thread (a library's own loop) can
// deliver as well as an Asio handler.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/parked_handler.hpp"

namespace quorvel::runtime {

namespace asio = boost::asio;

// A value that some other context will deliver once, and one waiter for it.
// The waiter may give up (cancellation) before the value comes; a value that
// comes after that is dropped with the cell.
template <typename T>
struct ReplyCell {
    std::mutex mutex;
    std::optional<T> value;        // under `mutex`
    bool finished = false;         // under `mutex`
    detail::ParkedHandler waiter;  // under `mutex`

    void deliver(T delivered) {
        const std::scoped_lock lock(mutex);
        if (finished) return;
        finished = true;
        value = std::move(delivered);
        if (waiter) waiter.complete({});
    }
};

template <typename T>
struct CancelCellWait {
    std::weak_ptr<ReplyCell<T>> cell;
    void operator()(asio::cancellation_type_t /*type*/) const {
        if (auto held = cell.lock()) {
            const std::scoped_lock lock(held->mutex);
            held->finished = true;
            if (held->waiter) held->waiter.complete(asio::error::operation_aborted);
        }
    }
};

// Completes once the cell holds its value; throws operation_aborted when
// cancelled.
template <typename T>
asio::awaitable<void> wait_for(std::shared_ptr<ReplyCell<T>> cell) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
        [](auto handler, std::shared_ptr<ReplyCell<T>> target) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            detail::ParkedHandler parked(std::move(handler));
            std::unique_lock lock(target->mutex);
            if (target->finished) {
                const bool delivered = target->value.has_value();
                lock.unlock();
                parked.complete(delivered ? boost::system::error_code{}
                                          : boost::system::error_code(asio::error::operation_aborted));
                return;
            }
            if (slot.is_connected()) slot.template emplace<CancelCellWait<T>>(CancelCellWait<T>{target});
            target->waiter = std::move(parked);
        },
        asio::use_awaitable, std::move(cell));
}

}  // namespace quorvel::runtime
