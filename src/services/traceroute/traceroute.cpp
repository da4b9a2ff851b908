#include "services/traceroute/traceroute.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "runtime/completion_queue.hpp"
#include "runtime/spawn.hpp"
#include "runtime/task_set.hpp"
#include "state/task_run.hpp"

namespace quorvel::traceroute {

namespace asio = boost::asio;

namespace {
// The codes of ICMP destination unreachable (RFC 792, RFC 1122, RFC 1812).
constexpr std::uint8_t unreachable_network = 0;
constexpr std::uint8_t unreachable_host = 1;
constexpr std::uint8_t unreachable_protocol = 2;
constexpr std::uint8_t unreachable_port = 3;
constexpr std::uint8_t unreachable_network_unknown = 6;
constexpr std::uint8_t unreachable_host_unknown = 7;
constexpr std::uint8_t unreachable_network_prohibited = 9;
constexpr std::uint8_t unreachable_host_prohibited = 10;
constexpr std::uint8_t unreachable_network_for_tos = 11;
constexpr std::uint8_t unreachable_host_for_tos = 12;
constexpr std::uint8_t unreachable_prohibited = 13;
}  // namespace

// ---------------------------------------------------------------- pure parts

std::uint8_t clamp_traceroute_hops(std::uint8_t max_hops) {
    return std::clamp<std::uint8_t>(max_hops, 1, max_traceroute_hops);
}

std::uint8_t clamp_probes_per_hop(std::uint8_t probes) {
    return std::clamp<std::uint8_t>(probes, 1, max_probes_per_hop);
}

std::optional<std::string_view> final_report(icmp::MessageKind kind, std::uint8_t code) {
    if (kind != icmp::MessageKind::Unreachable) return std::nullopt;
    switch (code) {
        case unreachable_network:
        case unreachable_network_unknown:
        case unreachable_network_for_tos: return "network";
        case unreachable_host:
        case unreachable_host_unknown:
        case unreachable_host_for_tos: return "host";
        case unreachable_protocol: return "protocol";
        case unreachable_port: return "port";
        case unreachable_network_prohibited:
        case unreachable_host_prohibited:
        case unreachable_prohibited: return "prohibited";
        default: return std::nullopt;
    }
}

TracerouteHop build_hop(std::uint8_t ttl, const std::vector<std::optional<ProbeAnswer>>& answers) {
    TracerouteHop hop{.hop = ttl, .ip = std::nullopt, .rtt_ms = {}, .unreachable = std::nullopt};
    hop.rtt_ms.reserve(answers.size());
    for (const auto& answer : answers) {
        if (!answer) {
            hop.rtt_ms.push_back(lost_probe_rtt_ms);
            continue;
        }
        hop.rtt_ms.push_back(milliseconds_of(answer->round_trip));
        hop.ip = answer->responder.to_string();
        if (const auto report = final_report(answer->kind, answer->code)) hop.unreachable = std::string(*report);
    }
    return hop;
}

bool hop_reached(const TracerouteHop& hop, const asio::ip::address& target) {
    return hop.ip && *hop.ip == target.to_string();
}

Json traceroute_hop_payload(std::string_view task_id, const TracerouteHop& hop) {
    Json record = Json::object();
    record["hop"] = hop.hop;
    record["ip"] = hop.ip ? Json(*hop.ip) : Json(nullptr);
    record["hostname"] = nullptr;  // names come later, by "traceroute:name"
    record["rttMs"] = hop.rtt_ms;
    // Only on the hop whose report ended the trace.
    if (hop.unreachable) record["unreachable"] = *hop.unreachable;
    Json payload = Json::object();
    payload["taskId"] = task_id;
    payload["hop"] = std::move(record);
    return payload;
}

Json traceroute_name_payload(std::string_view task_id, std::uint8_t hop, std::string_view name) {
    Json payload = Json::object();
    payload["taskId"] = task_id;
    payload["hop"] = hop;
    payload["hostname"] = name;
    return payload;
}

// ---------------------------------------------------------------- the world

namespace {

asio::awaitable<Result<std::vector<std::optional<ProbeAnswer>>>> probe_hop_through_icmp(
    network::IcmpSocketKind kind_hint, asio::ip::address target, std::uint8_t ttl, std::uint8_t probes) {
    const auto executor = runtime::without_strand(co_await asio::this_coro::executor);
    network::IcmpSettings settings;
    settings.kind_hint = kind_hint;
    settings.ttl = ttl;
    auto client = network::IcmpClient::create(executor, settings);
    if (!client) co_return std::move(client).take_error();
    std::vector<std::optional<ProbeAnswer>> answers;
    answers.reserve(probes);
    for (std::uint8_t sent = 0; sent < probes; ++sent) {
        const auto ident = network::next_icmp_ident();
        if (!target.is_v4()) {
            // The client speaks IPv4 only: nothing can be sent, the probe is
            // lost at once.
            answers.emplace_back();
            continue;
        }
        network::EchoRequest request;
        request.destination = target.to_v4();
        request.identifier = ident;
        request.sequence = ident;
        request.payload.assign(icmp::echo_payload.begin(), icmp::echo_payload.end());
        request.timeout = traceroute_probe_timeout;
        auto echoing = (*client)->echo(std::move(request));
        const auto reply = co_await std::move(echoing);
        if (!reply) {
            answers.emplace_back();
            continue;
        }
        answers.push_back(ProbeAnswer{
            .responder = reply->responder, .round_trip = reply->round_trip, .kind = reply->kind, .code = reply->code});
    }
    co_return answers;
}

}  // namespace

TracerouteNetwork real_traceroute_network(network::IcmpSocketKind kind_hint) {
    return TracerouteNetwork{
        .resolve = [](std::string target) { return network::resolve_target(std::move(target)); },
        .icmp_available = [] { return network::icmp_client() != nullptr; },
        .probe_hop =
            [kind_hint](asio::ip::address target, std::uint8_t ttl, std::uint8_t probes) {
                return probe_hop_through_icmp(kind_hint, target, ttl, probes);
            },
        .reverse = [](std::string address) { return network::reverse_lookup(std::move(address)); },
    };
}

// ---------------------------------------------------------------- the trace

namespace {

struct HopName {
    std::uint8_t hop = 0;
    std::optional<std::string> name;
};
using NameQueue = runtime::CompletionQueue<HopName>;

asio::awaitable<void> hop_name_task(std::shared_ptr<NameQueue> names, TracerouteNetwork::Reverse reverse,
                                    std::uint8_t hop, std::string address) {
    auto lookup = reverse(std::move(address));
    auto name = co_await std::move(lookup);
    names->push(HopName{.hop = hop, .name = std::move(name)});
}

// The lookups of one trace and the names they found. Names are taken in the
// order the lookups finished; a nameless one ends a drain, and what finished
// behind it waits for the next drain or the end.
class HopNames {
public:
    HopNames(const asio::any_io_executor& executor, TaskRun& run) : m_run(run), m_lookups(executor) {}

    void start(const TracerouteNetwork::Reverse& reverse, std::uint8_t hop, std::string address) {
        m_lookups.spawn(hop_name_task(m_names, reverse, hop, std::move(address)));
        ++m_started;
    }

    void drain() {
        while (auto found = m_names->try_pop()) {
            ++m_taken;
            if (!found->name) return;
            emit_name(*found);
        }
    }

    // Every lookup left, each name as it comes. The lookups bound
    // themselves, so this ends.
    asio::awaitable<void> collect(runtime::Notifier& notifier) {
        while (m_taken < m_started) {
            auto next = m_names->next(notifier, [] { return true; });
            auto found = co_await std::move(next);
            ++m_taken;
            if (found && found->name) emit_name(*found);
        }
        co_await m_lookups.join();
    }

    asio::awaitable<void> abandon() {
        m_lookups.abort();
        co_await m_lookups.join();
    }

private:
    void emit_name(const HopName& found) {
        // A page that is gone misses the event; the trace goes on regardless.
        m_run.emit(traceroute_name_event, traceroute_name_payload(m_run.id(), found.hop, *found.name));
    }

    TaskRun& m_run;
    std::shared_ptr<NameQueue> m_names = std::make_shared<NameQueue>();
    runtime::TaskSet m_lookups;
    std::size_t m_started = 0;
    std::size_t m_taken = 0;
};

}  // namespace

asio::awaitable<void> run_traceroute(shell::AppHandle& app, std::shared_ptr<AppState> state, std::uint64_t generation,
                                     std::string target, std::uint8_t max_hops, std::uint8_t probes_per_hop,
                                     TracerouteNetwork network) {
    const auto hops = clamp_traceroute_hops(max_hops);
    const auto probes = clamp_probes_per_hop(probes_per_hop);
    TaskRun run(app, std::move(state), TaskKind::Traceroute, generation);
    const auto executor = co_await asio::this_coro::executor;
    HopNames names(executor, run);

    std::optional<std::string> message;
    auto resolving = network.resolve(std::string(trim_unicode_whitespace(target)));
    const auto address = co_await std::move(resolving);
    if (!address) {
        message = address.error();
    } else {
        const bool icmp = network.icmp_available();
        for (unsigned ttl = 1; ttl <= hops; ++ttl) {
            if (!run.active()) break;
            if (!icmp) {
                message = std::string(icmp_unavailable_text);
                break;
            }
            const auto hop_ttl = static_cast<std::uint8_t>(ttl);
            auto probing = network.probe_hop(*address, hop_ttl, probes);
            const auto answers = co_await std::move(probing);
            if (!answers) {
                message = std::string(icmp_unavailable_text);
                break;
            }
            const auto hop = build_hop(hop_ttl, *answers);
            const bool reached = hop_reached(hop, *address);
            if (hop.ip) names.start(network.reverse, hop_ttl, *hop.ip);
            run.emit(traceroute_hop_event, traceroute_hop_payload(run.id(), hop));
            names.drain();
            if (reached || hop.unreachable) break;
        }
    }

    if (run.active()) {
        co_await names.collect(run.state().task_notify);
    } else {
        names.drain();
        co_await names.abandon();
    }
    run.finish(message);
}

}  // namespace quorvel::traceroute
