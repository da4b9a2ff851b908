// A completion handler parked until some thread completes it.
//
// The notifier, the semaphore and the task set keep the handlers of their
// waiters in lists that other threads complete. A parked handler remembers the
// waiter's executor (with outstanding work tracked, so a context does not run
// out of work while someone waits) and always completes by posting there: the
// waiter resumes on its own strand, never inside notify_waiters() on the UI
// thread nor inside a cancellation emitted by a sibling.
//
// The executor is kept as an any_io_executor rather than taken from the
// type-erased handler, because that erased executor drops the never-blocking
// property and a completion from within the waiter's own strand would then run
// inline.
#pragma once

#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/system/error_code.hpp>

namespace quorvel::runtime::detail {

class ParkedHandler {
public:
    using Signature = void(boost::system::error_code);

    ParkedHandler() = default;

    template <typename Handler>
    explicit ParkedHandler(Handler handler)
        : m_executor(boost::asio::prefer(boost::asio::any_io_executor(boost::asio::get_associated_executor(handler)),
                                         boost::asio::execution::outstanding_work_t::tracked)),
          m_handler(std::move(handler)) {}

    ParkedHandler(ParkedHandler&& other) noexcept
        : m_executor(std::move(other.m_executor)), m_handler(std::move(other.m_handler)) {}

    ParkedHandler& operator=(ParkedHandler&& other) noexcept {
        m_executor = std::move(other.m_executor);
        // Not any_completion_handler's move assignment: in Boost 1.81 it
        // picks the wrapping constructor and nests the handler in itself.
        boost::asio::any_completion_handler<Signature> taken(std::move(other.m_handler));
        m_handler.swap(taken);
        return *this;
    }

    ParkedHandler(const ParkedHandler&) = delete;
    ParkedHandler& operator=(const ParkedHandler&) = delete;
    ~ParkedHandler() = default;

    /// A handler is parked here.
    explicit operator bool() const { return static_cast<bool>(m_handler); }

    /// Posts the handler to its executor with `ec` and leaves this empty.
    /// Callable from any thread.
    void complete(boost::system::error_code ec) {
        auto executor = std::move(m_executor);
        m_executor = boost::asio::any_io_executor();
        boost::asio::post(executor, [handler = std::move(m_handler), ec]() mutable { std::move(handler)(ec); });
    }

private:
    boost::asio::any_io_executor m_executor;
    boost::asio::any_completion_handler<Signature> m_handler;
};

}  // namespace quorvel::runtime::detail
