// Results of sub-tasks in the order in which they finish.
//
// A task that fans work out into a TaskSet and wants each result as soon as
// it is there (to count progress, to act on a found host) has each sub-task
// push its result here when it ends, and takes them one by one. A sub-task
// that is aborted pushes nothing, so the owner counts what it takes against
// what it spawned and never waits for an aborted one.
//
// The owner's wait also ends when a condition it names stops holding (the
// task was stopped): every stop wakes a notifier, and the wait registers on
// it before it looks at the condition, so a stop landing between the look
// and the wait still ends it.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "runtime/notifier.hpp"

namespace quorvel::runtime {

namespace asio = boost::asio;

template <typename T>
class CompletionQueue {
public:
    CompletionQueue() = default;
    CompletionQueue(const CompletionQueue&) = delete;
    CompletionQueue& operator=(const CompletionQueue&) = delete;

    /// Any thread.
    void push(T value) {
        {
            const std::scoped_lock lock(m_mutex);
            m_items.push_back(std::move(value));
        }
        m_pushed.notify_waiters();
    }

    [[nodiscard]] std::optional<T> try_pop() {
        const std::scoped_lock lock(m_mutex);
        if (m_items.empty()) return std::nullopt;
        T value = std::move(m_items.front());
        m_items.pop_front();
        return value;
    }

    /// The oldest value not yet taken, waiting for one when there is none;
    /// none once `still_wanted` answers false (tested before every take, and
    /// again whenever `stops` is notified). `stops` must outlive the wait.
    asio::awaitable<std::optional<T>> next(Notifier& stops, std::function<bool()> still_wanted) {
        using namespace asio::experimental::awaitable_operators;
        for (;;) {
            auto pushed = m_pushed.register_wait();
            auto stopped = stops.register_wait();
            if (!still_wanted()) co_return std::nullopt;
            if (auto value = try_pop()) co_return value;
            // Named first: GCC 12 mishandles temporaries inside co_await.
            auto on_push = pushed.wait();
            auto on_stop = stopped.wait();
            co_await (std::move(on_push) || std::move(on_stop));
        }
    }

private:
    std::mutex m_mutex;
    std::deque<T> m_items;  // under m_mutex
    Notifier m_pushed;
};

}  // namespace quorvel::runtime
