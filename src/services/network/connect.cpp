// One TCP connect with a deadline, timed from the first SYN to the
// completion: refused (a reset) and failed (no answer, a timeout, no route)
// are told apart, since a reset says the host is there.
#include "services/network/network.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"

namespace quorvel::network {

using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

// One connect and its deadline. Shared with the timer's handler, which may
// run after the connect's coroutine has gone (an expiry already queued when
// the connect completed).
struct ConnectAttempt {
    explicit ConnectAttempt(const asio::any_io_executor& executor) : socket(executor), deadline(executor) {}
    asio::ip::tcp::socket socket;
    asio::steady_timer deadline;
    bool expired = false;
};

}  // namespace

asio::awaitable<ConnectOutcome> tcp_connect(std::string target, std::uint16_t port, Clock::duration timeout) {
    // A literal needs no lookup, and no coroutine for one either: a port
    // scan makes this call for every port.
    auto address = parse_address_literal(target);
    if (!address) {
        auto resolved = co_await resolve_target(std::move(target));
        if (!resolved) co_return ConnectOutcome::failed();
        address = *resolved;
    }
    const asio::ip::tcp::endpoint endpoint(*address, port);

    // The deadline cancels the connect from a handler of its own rather than
    // racing it with `||`, which would start two more coroutines and a
    // shared state for every connect. Both run on this coroutine's executor
    // (a strand when there is more than one event thread).
    const auto executor = co_await asio::this_coro::executor;
    auto attempt = std::make_shared<ConnectAttempt>(executor);
    error_code opened;
    attempt->socket.open(endpoint.protocol(), opened);
    if (opened) co_return ConnectOutcome::failed();
    const auto start = Clock::now();
    attempt->deadline.expires_at(saturating_deadline(start, timeout));
    attempt->deadline.async_wait([attempt](const error_code& ec) {
        if (ec) return;
        attempt->expired = true;
        error_code ignored;
        attempt->socket.cancel(ignored);
    });
    // The end is read where the connect's completion runs, before this
    // coroutine resumes, so the round trip holds the handshake and the
    // reactor's wake, nothing more.
    Clock::time_point end;
    const auto [ec] = co_await attempt->socket.async_connect(endpoint, asio::deferred([&end](error_code result) {
                                                                 end = Clock::now();
                                                                 return asio::deferred_t::values(result);
                                                             }))(asio::as_tuple(asio::use_awaitable));
    attempt->deadline.cancel();
    // Closed at once whatever the outcome, not when the timer's handler lets
    // go of the attempt.
    error_code ignored;
    attempt->socket.close(ignored);
    if (attempt->expired) co_return ConnectOutcome::failed();
    if (ec == asio::error::connection_refused) co_return ConnectOutcome::refused();
    if (ec) co_return ConnectOutcome::failed();
    co_return ConnectOutcome::connected(milliseconds_of(end - start));
}

}  // namespace quorvel::network
