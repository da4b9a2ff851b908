// Finding out whether an address holds a host, and what the hosts on the
// link call themselves.
//
// Liveness is a race: one ICMP echo and TCP connects to 443 and 80 start
// together, each under its own permit of the scan's connection semaphore, and
// the first probe that shows life decides; the others are cancelled at once.
// A probe that finishes without life only drops out, so a dead address costs
// one attempt timeout (the probes run side by side), a live one a round trip.
// A refused connect counts as life: the host answered with a reset.
//
// The assumption that can fool it: that silence means absence. A host that
// drops ICMP and every SYN to 443 and 80 is reported dead.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "runtime/semaphore.hpp"
#include "services/network/network.hpp"
#include "state/app_state.hpp"

namespace quorvel::probe {

namespace asio = boost::asio;
using namespace std::chrono_literals;

/// The two ports of the liveness race, in this order.
inline constexpr std::array<std::uint16_t, 2> liveness_tcp_ports{443, 80};

// ================================================================ liveness

/// The primitives of the race, replaceable for tests.
struct LivenessProbes {
    using Duration = std::chrono::steady_clock::duration;
    /// One ICMP echo: a reply came within `timeout`.
    std::function<asio::awaitable<bool>(std::string address, Duration timeout)> echo;
    /// One TCP connect within `timeout`.
    std::function<asio::awaitable<network::ConnectOutcome>(std::string target, std::uint16_t port, Duration timeout)>
        connect;
};

/// The real primitives: network::icmp_ping and network::tcp_connect.
[[nodiscard]] LivenessProbes network_liveness_probes();

struct AliveResult {
    std::string address;  // the text the scan passed in
    bool alive = false;

    friend bool operator==(const AliveResult&, const AliveResult&) = default;
};

/// One connect under one permit of `semaphore`: true for a connect and for a
/// refusal (the host answered), false for a failure or the timeout.
asio::awaitable<bool> tcp_alive(const LivenessProbes& probes, runtime::Semaphore& semaphore, std::string target,
                                std::uint16_t port, std::chrono::steady_clock::duration timeout);
asio::awaitable<bool> tcp_alive(runtime::Semaphore& semaphore, std::string target, std::uint16_t port,
                                std::chrono::steady_clock::duration timeout);

/// None when the probe slot no longer holds `generation` (checked before any
/// probe, and in the ICMP-only mode again after the permit wait); otherwise
/// whether the address showed life. ICMP-only: one echo under one permit.
/// Otherwise the race described at the top of this file; it does not look at
/// the slot while it runs. Never fails: every network problem is "not alive".
/// `state`, `semaphore` and `probes` must outlive the call.
asio::awaitable<std::optional<AliveResult>> check_alive(std::string address,
                                                        std::chrono::steady_clock::duration timeout,
                                                        const AppState& state, std::uint64_t generation,
                                                        runtime::Semaphore& semaphore, bool icmp_only,
                                                        const LivenessProbes& probes);
asio::awaitable<std::optional<AliveResult>> check_alive(std::string address,
                                                        std::chrono::steady_clock::duration timeout,
                                                        const AppState& state, std::uint64_t generation,
                                                        runtime::Semaphore& semaphore, bool icmp_only);

}  // namespace quorvel::probe
