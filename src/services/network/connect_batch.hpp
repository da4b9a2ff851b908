// Many TCP connects under way at once for one owner, without a task, a
// coroutine or an Asio socket per connect: a port scan makes a connect for
// every port of every host, and each of those would otherwise cost a task
// record, a coroutine frame, a timer and three reactor registrations.
//
// Each connect is a plain entry of one table per io_context: a non-blocking
// socket, made close-on-exec at creation. Once the handlers queued when it
// started have run, one readiness check serves every connect started
// meanwhile: those already answered (a peer nearby that resets at once) end
// there, and only the others join one readiness set that the context's
// reactor watches as a whole (one registration each; closing the socket
// removes it again). An outcome is read from the socket's pending error.
// One timer serves every deadline of the table, armed for the earliest.
//
// Outcomes as with tcp_connect: Connected (the handshake finished), Refused
// (a reset), Failed (any other error, or the deadline came first). Nothing is
// sent; every socket is closed the moment its outcome is known.
//
// A batch belongs to one owner (a coroutine on a strand); its calls are not
// to be made from two threads at once. The table's own work (readiness, the
// deadlines) runs on the context's threads, under the table's lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "runtime/semaphore.hpp"
#include "services/network/network.hpp"

namespace quorvel::network {

namespace detail {
class ConnectEngine;
struct BatchCore;
}  // namespace detail

class ConnectBatch {
public:
    using Clock = std::chrono::steady_clock;

    /// One finished connect: its port, its outcome, and the time from just
    /// before its socket was made to the moment its outcome was read.
    struct Ended {
        std::uint16_t port = 0;
        ConnectOutcome::Kind kind = ConnectOutcome::Kind::Failed;
        Clock::duration elapsed{};
    };

    /// On the table of `executor`'s io_context (made on first use).
    explicit ConnectBatch(const asio::any_io_executor& executor);
    ConnectBatch(const ConnectBatch&) = delete;
    ConnectBatch& operator=(const ConnectBatch&) = delete;
    /// Aborts what is still under way.
    ~ConnectBatch();

    /// Starts a connect to `endpoint` that ends by `timeout` at the latest,
    /// holding `permit` until it ends. Returns at once; the outcome joins
    /// take_ended() when it is known (at once for a connect that ends inside
    /// the call).
    void start(const asio::ip::tcp::endpoint& endpoint, Clock::duration timeout, runtime::Semaphore::Permit permit);

    /// Connects started and not yet ended.
    [[nodiscard]] std::size_t pending() const;

    /// The outcomes since the last call, in the order they ended.
    [[nodiscard]] std::vector<Ended> take_ended();

    /// Ends every connect under way now: each socket closed, each permit
    /// given back, no outcome for any of them.
    void abort();

    /// Completes once nothing is under way (at once when nothing is). When
    /// the awaiting coroutine is cancelled, aborts what is under way and ends
    /// with operation_aborted; nothing of the batch outlives it then either.
    asio::awaitable<void> drain();

private:
    detail::ConnectEngine& m_engine;
    std::shared_ptr<detail::BatchCore> m_core;
};

}  // namespace quorvel::network
