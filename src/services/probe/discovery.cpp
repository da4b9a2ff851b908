#include "services/probe/discovery.hpp"

#include <algorithm>
#include <exception>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvel::probe {

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- the race

asio::awaitable<bool> echo_probe(const LivenessProbes& probes, runtime::Semaphore& semaphore, std::string address,
                                 Clock::duration timeout) {
    auto permit = co_await semaphore.acquire();
    const bool alive = co_await probes.echo(std::move(address), timeout);
    co_return alive;
}

// Ends the race at the first probe that shows life; a probe without life (or
// one that ended by an exception, its cancellation included) lets it go on.
struct FirstAlive {
    asio::cancellation_type_t operator()(const std::exception_ptr& failure, bool alive) const {
        return failure == nullptr && alive ? asio::cancellation_type::terminal : asio::cancellation_type::none;
    }
};

}  // namespace

// ================================================================ liveness

LivenessProbes network_liveness_probes() {
    LivenessProbes probes;
    probes.echo = [](std::string address, LivenessProbes::Duration timeout) -> asio::awaitable<bool> {
        const auto round_trip = co_await network::icmp_ping(std::move(address), timeout);
        co_return round_trip.has_value();
    };
    probes.connect = [](std::string target, std::uint16_t port,
                        LivenessProbes::Duration timeout) -> asio::awaitable<network::ConnectOutcome> {
        return network::tcp_connect(std::move(target), port, timeout);
    };
    return probes;
}

asio::awaitable<bool> tcp_alive(const LivenessProbes& probes, runtime::Semaphore& semaphore, std::string target,
                                std::uint16_t port, Clock::duration timeout) {
    auto permit = co_await semaphore.acquire();
    const auto outcome = co_await probes.connect(std::move(target), port, timeout);
    co_return outcome.kind != network::ConnectOutcome::Kind::Failed;
}

asio::awaitable<bool> tcp_alive(runtime::Semaphore& semaphore, std::string target, std::uint16_t port,
                                Clock::duration timeout) {
    const auto probes = network_liveness_probes();
    const bool alive = co_await tcp_alive(probes, semaphore, std::move(target), port, timeout);
    co_return alive;
}

asio::awaitable<std::optional<AliveResult>> check_alive(std::string address, Clock::duration timeout,
                                                        const AppState& state, std::uint64_t generation,
                                                        runtime::Semaphore& semaphore, bool icmp_only,
                                                        const LivenessProbes& probes) {
    if (!is_active(state.probe_slot, generation)) co_return std::nullopt;
    if (icmp_only) {
        auto permit = co_await semaphore.acquire();
        if (!is_active(state.probe_slot, generation)) co_return std::nullopt;
        const bool alive = co_await probes.echo(address, timeout);
        AliveResult result{std::move(address), alive};
        co_return result;
    }

    // The probes run as child coroutines on this coroutine's executor (the
    // task's strand), so they interleave but never run at once. The group
    // cancels the rest as soon as one reports life, and forwards a
    // cancellation of this task to all three.
    const auto executor = co_await asio::this_coro::executor;
    auto icmp = asio::co_spawn(executor, echo_probe(probes, semaphore, address, timeout), asio::deferred);
    using Probe = decltype(icmp);
    std::vector<Probe> race;
    race.push_back(std::move(icmp));
    for (const auto port : liveness_tcp_ports) {
        race.push_back(asio::co_spawn(executor, tcp_alive(probes, semaphore, address, port, timeout), asio::deferred));
    }
    const FirstAlive first_alive;
    auto group = asio::experimental::make_parallel_group(std::move(race));
    auto [order, failures, outcomes] = co_await group.async_wait(first_alive, asio::use_awaitable);
    bool alive = false;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (failures[i] == nullptr && outcomes[i]) alive = true;
    }
    // A cancellation of this task while the race ran ends it here, as any
    // other awaited operation would.
    const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    if (cancelled != asio::cancellation_type::none) throw boost::system::system_error(asio::error::operation_aborted);
    AliveResult result{std::move(address), alive};
    co_return result;
}

asio::awaitable<std::optional<AliveResult>> check_alive(std::string address, Clock::duration timeout,
                                                        const AppState& state, std::uint64_t generation,
                                                        runtime::Semaphore& semaphore, bool icmp_only) {
    const auto probes = network_liveness_probes();
    auto result = co_await check_alive(std::move(address), timeout, state, generation, semaphore, icmp_only, probes);
    co_return result;
}

}  // namespace quorvel::probe
