// A notifier that wakes every current waiter and keeps no permit.
//
// A waiter first registers, then checks whatever it waits for, then awaits the
// registration. Because a registration counts every notify_waiters() made
// after it was created, even before anyone awaits it, a wake that lands
// between the check and the await is never lost. A notification made before
// a registration existed does not count for it: nothing is stored for later
// waiters.
//
// notify_waiters() may be called from any thread (the UI thread stops tasks).
// It only flips flags under a lock and posts parked handlers back to their
// own executors, so it never touches a waiter's timers or sockets.
#pragma once

#include <cassert>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/parked_handler.hpp"

namespace quorvel::runtime {

namespace asio = boost::asio;

namespace detail {

struct NotifierEntry {
    std::mutex mutex;
    bool notified = false;  // under `mutex`
    ParkedHandler waiter;   // under `mutex`; empty unless a wait is outstanding
    // The entry's place in the notifier's list, under the notifier's lock.
    std::list<std::shared_ptr<NotifierEntry>>::iterator position;
};

// Lives in the waiter's cancellation slot, possibly past the registration,
// hence the weak reference.
struct CancelNotifierWait {
    std::weak_ptr<NotifierEntry> entry;
    void operator()(asio::cancellation_type_t type) const;
};

template <typename Handler>
void start_notifier_wait(const std::shared_ptr<NotifierEntry>& entry, Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    ParkedHandler parked(std::move(handler));
    std::unique_lock lock(entry->mutex);
    if (entry->notified) {
        lock.unlock();
        parked.complete({});
        return;
    }
    assert(!entry->waiter && "one wait at a time per registration");
    // Installed before the handler is parked: once parked, a notify on another
    // thread may resume the waiter, which then owns its slot again.
    if (slot.is_connected()) slot.template emplace<CancelNotifierWait>(CancelNotifierWait{entry});
    entry->waiter = std::move(parked);
}

}  // namespace detail

class Notifier {
public:
    /// One wait on the notifier. Dropping it unregisters; it must not outlive
    /// the notifier.
    class Registration {
    public:
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

        /// Some notify_waiters() happened after this registration was made.
        [[nodiscard]] bool notified() const;

        /// Completes once notified (at once if already notified), with
        /// operation_aborted when the operation is cancelled (any cancellation
        /// type: nothing is lost by giving up the wait). One wait at a time.
        template <typename CompletionToken>
        auto async_wait(CompletionToken&& token) {
            return asio::async_initiate<CompletionToken, void(boost::system::error_code)>(
                [](auto handler, std::shared_ptr<detail::NotifierEntry> entry) {
                    detail::start_notifier_wait(entry, std::move(handler));
                },
                token, m_entry);
        }

        /// async_wait as a coroutine; throws operation_aborted when cancelled.
        asio::awaitable<void> wait() { return async_wait(asio::use_awaitable); }

    private:
        friend class Notifier;
        Registration(Notifier& notifier, std::shared_ptr<detail::NotifierEntry> entry);
        void release();

        Notifier* m_notifier = nullptr;
        std::shared_ptr<detail::NotifierEntry> m_entry;
    };

    Notifier() = default;
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;
    ~Notifier();

    /// Registers a wait that counts every notification from now on.
    [[nodiscard]] Registration register_wait();

    /// Wakes every registration made before this call. Any thread.
    void notify_waiters();

private:
    void unregister(const std::shared_ptr<detail::NotifierEntry>& entry);

    std::mutex m_mutex;
    std::list<std::shared_ptr<detail::NotifierEntry>> m_entries;  // under m_mutex
};

}  // namespace quorvel::runtime
