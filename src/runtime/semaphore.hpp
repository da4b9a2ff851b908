// A counting semaphore for coroutines, fair in arrival order.
//
// A released permit goes straight to the longest waiter, never back to the
// pool while someone waits, so a late try_acquire() cannot overtake the queue.
// A waiter whose acquire is cancelled leaves the queue and takes nothing.
// If the cancellation races with the hand-over (the permit was already on its
// way), the waiter gets the permit and its acquire releases it at once, so it
// goes on to the next waiter instead of being lost.
//
// Thread-safe: permits may be released on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "runtime/parked_handler.hpp"

namespace quorvel::runtime {

namespace asio = boost::asio;

namespace detail {

struct SemaphoreCore : std::enable_shared_from_this<SemaphoreCore> {
    struct Waiter {
        std::uint64_t id;
        ParkedHandler handler;
    };

    explicit SemaphoreCore(std::size_t permits) : available(permits) {}

    /// Grants at once when a permit is free, else parks `handler` in the
    /// queue, cancellable through `slot`.
    void enqueue(ParkedHandler handler, asio::cancellation_slot slot);
    /// Hands one permit to the first waiter, or back to the pool.
    void release();
    /// Takes the waiter out of the queue if it is still there.
    void cancel(std::uint64_t id);

    mutable std::mutex mutex;
    std::size_t available;      // under `mutex`; never > 0 while someone waits
    std::list<Waiter> waiters;  // under `mutex`; arrival order
    std::uint64_t next_id = 0;  // under `mutex`
};

}  // namespace detail

class Semaphore {
public:
    /// One permit; releases itself when dropped.
    class Permit {
    public:
        Permit(Permit&& other) noexcept : m_core(std::move(other.m_core)) {}
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                release();
                m_core = std::move(other.m_core);
            }
            return *this;
        }
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }

        /// Gives the permit back before the end of the scope.
        void release() {
            if (const auto core = std::move(m_core)) core->release();
        }

    private:
        friend class Semaphore;
        explicit Permit(std::shared_ptr<detail::SemaphoreCore> core) : m_core(std::move(core)) {}

        std::shared_ptr<detail::SemaphoreCore> m_core;
    };

    explicit Semaphore(std::size_t permits);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    ~Semaphore() = default;

    /// Waits for a permit, behind everyone who came earlier. Cancellation ends
    /// it with operation_aborted and no permit taken.
    asio::awaitable<Permit> acquire();

    /// A permit now, or nothing when none is free.
    [[nodiscard]] std::optional<Permit> try_acquire();

    [[nodiscard]] std::size_t available() const;
    /// Waiters in the queue.
    [[nodiscard]] std::size_t waiting() const;

private:
    // Shared with the permits and the waiters' cancellation handlers, which
    // may outlive the semaphore object itself.
    std::shared_ptr<detail::SemaphoreCore> m_core;
};

}  // namespace quorvel::runtime
