// The route to a target, hop by hop.
//
// Echo requests go out with a time-to-live of 1, 2, 3, ...: the router at
// which a request's TTL runs out answers with a time-exceeded report, the
// target itself with an echo reply, so each TTL names the address that
// answered at that distance. Every hop gets a client (socket) of its own with
// that TTL and sends its probes one after the other; the hop is reported as
// soon as its probes are done, and the trace ends at the first hop that the
// target itself answered, at the first hop where a probe was answered with
// destination unreachable (host, network, protocol, port, or
// administratively prohibited: no later hop can do better), at the hop
// limit, or at a stop.
//
// Names of the answering routers are looked up beside the trace, one lookup
// per answering hop, and reported between hops or at the end. Only the trace
// task emits; the lookups hand their results over through a completion
// queue, and the ones still running when a trace is stopped are aborted and
// joined before "traceroute:done", so nothing of a trace follows its done
// event.
//
// The assumptions that can fool it: that every router on the way reports an
// expired TTL (a silent router shows as a hop without an address), and that
// the path stays the same from one TTL to the next (a load-balanced path can
// show routers of different paths at consecutive hops).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "base/decode.hpp"
#include "base/limits.hpp"
#include "base/json.hpp"
#include "base/record.hpp"
#include "base/result.hpp"
#include "services/network/icmp.hpp"
#include "services/network/network.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"

namespace quorvel::traceroute {

using namespace std::chrono_literals;

inline constexpr std::uint8_t default_traceroute_hops = 30;
inline constexpr std::uint8_t default_probes_per_hop = 3;
inline constexpr std::uint8_t max_traceroute_hops = limits::max_traceroute_hops;
inline constexpr std::uint8_t max_probes_per_hop = 5;
/// The wait for the answer to one probe.
inline constexpr auto traceroute_probe_timeout = 2s;
/// The round trip reported for a probe that got no answer.
inline constexpr double lost_probe_rtt_ms = -1.0;

inline constexpr std::string_view traceroute_hop_event = "traceroute:hop";
inline constexpr std::string_view traceroute_name_event = "traceroute:name";
inline constexpr std::string_view traceroute_done_event = task_kind_info(TaskKind::Traceroute).done_event;

inline constexpr std::string_view empty_target_text = "empty target";
inline constexpr std::string_view icmp_unavailable_text = "ICMP is unavailable on this system";

struct TracerouteArgs {
    std::string target;
    std::uint8_t max_hops = default_traceroute_hops;
    std::uint8_t probes_per_hop = default_probes_per_hop;
};

}  // namespace quorvel::traceroute

namespace quorvel {

template <>
struct RecordTraits<traceroute::TracerouteArgs> {
    static constexpr std::string_view name = "TracerouteArgs";
    static constexpr auto fields = std::tuple{
        field("target", &traceroute::TracerouteArgs::target),
        field("maxHops", &traceroute::TracerouteArgs::max_hops, defaults_to(traceroute::default_traceroute_hops)),
        field("probesPerHop", &traceroute::TracerouteArgs::probes_per_hop,
              defaults_to(traceroute::default_probes_per_hop)),
    };
};

}  // namespace quorvel

namespace quorvel::traceroute {

// ---------------------------------------------------------------- pure parts

/// 1..=64: 0 traces one hop.
[[nodiscard]] std::uint8_t clamp_traceroute_hops(std::uint8_t max_hops);
/// 1..=5: 0 sends one probe.
[[nodiscard]] std::uint8_t clamp_probes_per_hop(std::uint8_t probes);

/// What answered one probe, how, and after how long.
struct ProbeAnswer {
    boost::asio::ip::address_v4 responder;
    std::chrono::steady_clock::duration round_trip{};
    icmp::MessageKind kind = icmp::MessageKind::EchoReply;
    std::uint8_t code = 0;
};

/// A destination-unreachable report that ends a trace, by the name the hop
/// event gives it: "network", "host", "protocol" or "port" unreachable (in
/// any of their variants: unknown, for a type of service), or "prohibited"
/// (administratively). None for every other message, and for the reports
/// about the packet itself (fragmentation needed, source route failed) and
/// the precedence ones.
[[nodiscard]] std::optional<std::string_view> final_report(icmp::MessageKind kind, std::uint8_t code);

/// One completed TTL.
struct TracerouteHop {
    std::uint8_t hop = 0;
    /// The responder of the last answered probe; none when none was.
    std::optional<std::string> ip;
    /// One entry per probe in sending order: milliseconds, or -1.0 for lost.
    std::vector<double> rtt_ms;
    /// The report that ends the trace (final_report), when a probe got one.
    std::optional<std::string> unreachable = std::nullopt;

    friend bool operator==(const TracerouteHop&, const TracerouteHop&) = default;
};

/// The hop record of TTL `ttl` from its probes' answers (none: lost).
[[nodiscard]] TracerouteHop build_hop(std::uint8_t ttl, const std::vector<std::optional<ProbeAnswer>>& answers);

/// The hop's address is the target's (as text, the way both are shown).
[[nodiscard]] bool hop_reached(const TracerouteHop& hop, const boost::asio::ip::address& target);

[[nodiscard]] Json traceroute_hop_payload(std::string_view task_id, const TracerouteHop& hop);
[[nodiscard]] Json traceroute_name_payload(std::string_view task_id, std::uint8_t hop, std::string_view name);

// ---------------------------------------------------------------- the trace

/// The trace's contact with the world, replaceable for tests.
struct TracerouteNetwork {
    using Reverse = std::function<boost::asio::awaitable<std::optional<std::string>>(std::string address)>;

    std::function<boost::asio::awaitable<Result<boost::asio::ip::address>>(std::string target)> resolve;
    /// The system lets the program send ICMP echoes at all.
    std::function<bool()> icmp_available;
    /// The answers to `probes` echoes to `target` with time-to-live `ttl`,
    /// sent one after the other from a client of their own; an error when
    /// that client cannot be opened.
    std::function<boost::asio::awaitable<Result<std::vector<std::optional<ProbeAnswer>>>>(
        boost::asio::ip::address target, std::uint8_t ttl, std::uint8_t probes)>
        probe_hop;
    Reverse reverse;
};

/// The system's resolver, the process's ICMP client for the availability
/// test, a client per hop of the hinted socket kind (the other kind when it
/// cannot be opened), the shared reverse resolver.
[[nodiscard]] TracerouteNetwork real_traceroute_network(
    network::IcmpSocketKind kind_hint = network::IcmpSocketKind::Datagram);

/// The trace task. `app` must outlive it; the traceroute slot at
/// `generation` must have been claimed for it. `target`, `max_hops` and
/// `probes_per_hop` come as the user gave them (trimmed and clamped here).
boost::asio::awaitable<void> run_traceroute(shell::AppHandle& app, std::shared_ptr<AppState> state,
                                            std::uint64_t generation, std::string target, std::uint8_t max_hops,
                                            std::uint8_t probes_per_hop, TracerouteNetwork network);

}  // namespace quorvel::traceroute
