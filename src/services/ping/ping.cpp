#include "services/ping/ping.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <unordered_set>
#include <utility>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/text.hpp"
#include "runtime/spawn.hpp"
#include "state/task_run.hpp"

namespace quorvel::ping {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view ok_status = "ok";
constexpr std::string_view timeout_status = "timeout";
constexpr double percent = 100.0;
constexpr double tenths = 10.0;
constexpr std::uint32_t min_interval_secs = 1;

}  // namespace

// ---------------------------------------------------------------- pure parts

std::vector<std::string> normalise_ping_targets(const std::vector<std::string>& targets) {
    std::vector<std::string> kept;
    std::unordered_set<std::string_view> seen;  // views into `targets`, which outlives the set
    for (const auto& given : targets) {
        if (kept.size() == max_ping_targets) break;
        const std::string_view target = trim_unicode_whitespace(given);
        if (target.empty() || !seen.insert(target).second) continue;
        kept.emplace_back(target);
    }
    return kept;
}

std::string_view monitor_mode(std::string_view requested) { return requested == tcp_mode ? tcp_mode : icmp_mode; }

PingConfig start_config(std::vector<std::string> kept, const PingStartArgs& args) {
    return PingConfig{
        .targets = std::move(kept),
        .mode = std::string(monitor_mode(args.mode)),
        .interval_secs = std::max(args.interval_secs, min_interval_secs),
        .tcp_port = args.tcp_port,
    };
}

bool has_any_target(const std::vector<std::string>& targets) {
    return std::any_of(targets.begin(), targets.end(),
                       [](const std::string& target) { return !trim_unicode_whitespace(target).empty(); });
}

std::size_t record_result(PingTargetStats& stats, bool answered) {
    const std::uint8_t flag = answered ? 1 : 0;
    if (stats.count < loss_window) {
        stats.window[stats.count] = flag;
        ++stats.count;
    } else {
        stats.window[stats.head] = flag;
        stats.head = (stats.head + 1) % loss_window;
    }
    ++stats.seq;
    auto* const valid = stats.window.begin() + static_cast<std::ptrdiff_t>(stats.count);
    return static_cast<std::size_t>(std::count(stats.window.begin(), valid, std::uint8_t{0}));
}

double loss_percent(std::size_t failures, std::size_t count) {
    if (count == 0) return 0.0;
    const double share = static_cast<double>(failures) / static_cast<double>(count) * percent;
    return std::round(share * tenths) / tenths;  // std::round: half away from zero
}

Clock::duration remaining_interval(std::uint32_t interval_secs, Clock::duration elapsed) {
    const Clock::duration interval = std::chrono::seconds(std::max(interval_secs, min_interval_secs));
    if (elapsed >= interval) return Clock::duration::zero();
    return interval - elapsed;
}

// ---------------------------------------------------------------- state reads

PingConfig current_ping_config(const AppState& state) { return state.ping_config.snapshot(); }

bool is_ping_target_wanted(AppState& state, std::uint64_t generation, std::string_view target) {
    if (!is_active(state.ping_slot, generation)) return false;
    // Looked up in place: every loop asks several times a pass.
    return state.ping_config.with([&](const PingConfig& config) {
        return std::find(config.targets.begin(), config.targets.end(), target) != config.targets.end();
    });
}

PingNetwork real_ping_network() {
    return PingNetwork{
        .icmp = [](std::string target, Clock::duration timeout) { return network::icmp_ping(std::move(target), timeout); },
        .tcp = [](std::string target, std::uint16_t port, Clock::duration timeout) {
            return network::tcp_connect(std::move(target), port, timeout);
        },
        // Asked before every ICMP probe: a client that cannot be had is tried
        // again the next time, and one that opened is kept and answers at once.
        .icmp_available = [] { return network::icmp_client() != nullptr; },
    };
}

// ---------------------------------------------------------------- probe loop

namespace {

/// Marks the loop's entry finished however its coroutine ends (by itself or
/// aborted) and tells the supervisor.
class FinishedMark {
public:
    FinishedMark(std::shared_ptr<PingRun> run, std::shared_ptr<PingRun::Loop> loop)
        : m_run(std::move(run)), m_loop(std::move(loop)) {}
    FinishedMark(const FinishedMark&) = delete;
    FinishedMark& operator=(const FinishedMark&) = delete;
    ~FinishedMark() {
        m_loop->finished.store(true);
        m_run->loop_ended.notify_waiters();
    }

private:
    std::shared_ptr<PingRun> m_run;
    std::shared_ptr<PingRun::Loop> m_loop;
};

struct ProbeResult {
    bool answered = false;
    std::optional<double> rtt_ms;
    std::string_view mode = icmp_mode;  // how the probe went out
    bool fallback = false;              // by TCP because ICMP could not be had
};

asio::awaitable<ProbeResult> probe_tcp(const PingNetwork& network, const PingConfig& config, std::string target,
                                       bool fallback) {
    auto connecting = network.tcp(std::move(target), config.tcp_port, probe_timeout);
    const auto outcome = co_await std::move(connecting);
    const bool connected = outcome.kind == network::ConnectOutcome::Kind::Connected;
    co_return ProbeResult{.answered = connected,
                          .rtt_ms = connected ? std::optional<double>(outcome.latency_ms) : std::nullopt,
                          .mode = tcp_mode,
                          .fallback = fallback};
}

asio::awaitable<ProbeResult> probe_once(const PingNetwork& network, const PingConfig& config, std::string target) {
    const bool by_tcp = config.mode == tcp_mode;
    if (by_tcp || (network.icmp_available && !network.icmp_available())) {
        auto connecting = probe_tcp(network, config, std::move(target), !by_tcp);
        co_return co_await std::move(connecting);
    }
    auto echoing = network.icmp(std::move(target), probe_timeout);
    const auto rtt = co_await std::move(echoing);
    if (!rtt) co_return ProbeResult{};
    co_return ProbeResult{.answered = true, .rtt_ms = *rtt, .mode = icmp_mode, .fallback = false};
}

}  // namespace

asio::awaitable<void> run_ping_target(shell::AppHandle& app, std::shared_ptr<AppState> state,
                                      std::shared_ptr<PingRun> run, std::shared_ptr<PingRun::Loop> loop,
                                      std::string task_id, std::string target, std::uint64_t generation,
                                      PingNetwork network) {
    const FinishedMark mark(run, loop);
    const std::function<bool()> wanted = [&state, &target, generation] {
        return is_ping_target_wanted(*state, generation, target);
    };
    for (;;) {
        if (!wanted()) co_return;
        const auto config = current_ping_config(*state);
        const auto started = network.now();
        // Waiting for a permit counts towards this pass's interval.
        auto acquiring = run->probe_permits.acquire();
        auto permit = co_await std::move(acquiring);
        if (!wanted()) co_return;
        auto probing = probe_once(network, config, target);
        const auto result = co_await std::move(probing);
        permit.release();
        {
            // Checked, recorded and reported in one step under the gate, so
            // neither a stop nor the supervisor's clean-up can slip between.
            const std::scoped_lock lock(run->gate);
            if (run->closed || loop->retired || !wanted()) co_return;
            const auto failures = record_result(run->target_stats[target], result.answered);
            const auto& stats = run->target_stats[target];
            const bool finite = result.rtt_ms && std::isfinite(*result.rtt_ms);
            const PingUpdate update{
                .target = target,
                .seq = stats.seq,
                .rtt_ms = result.answered && finite ? result.rtt_ms : std::nullopt,
                .status = std::string(result.answered ? ok_status : timeout_status),
                .loss_percent = loss_percent(failures, stats.count),
                .mode = std::string(result.mode),
                .mode_fallback = result.fallback,
                .tcp_port = config.tcp_port,
                .task_id = task_id,
            };
            static_cast<void>(app.emit_record(update_event, encode_record(update)));
        }
        const auto remaining = remaining_interval(config.interval_secs, network.now() - started);
        if (remaining == Clock::duration::zero()) continue;
        auto sleeping = network.sleep(*state, remaining, wanted);
        co_await std::move(sleeping);
    }
}

// ---------------------------------------------------------------- supervisor

namespace {

struct LoopEntry {
    std::shared_ptr<PingRun::Loop> loop;
    // Owned here; the spawned task listens on its slot.
    std::unique_ptr<asio::cancellation_signal> abort;
};

void abort_all(std::vector<LoopEntry>& retired) {
    for (auto& entry : retired) entry.abort->emit(asio::cancellation_type::terminal);
    retired.clear();
}

}  // namespace

asio::awaitable<void> run_ping_supervisor(shell::AppHandle& app, std::shared_ptr<AppState> state,
                                          std::uint64_t generation, std::string task_id, PingNetwork network) {
    using namespace asio::experimental::awaitable_operators;
    auto run = std::make_shared<PingRun>(probe_permits);
    std::unordered_map<std::string, LoopEntry> target_tasks;
    // Each loop on a strand of its own, in parallel with the others.
    const auto loops_executor = runtime::without_strand(co_await asio::this_coro::executor);
    asio::steady_timer timer(co_await asio::this_coro::executor);

    for (;;) {
        // Registered before anything is read: a change during the pass ends
        // the coming wait at once.
        auto woken = state->task_notify.register_wait();
        auto ended = run->loop_ended.register_wait();
        if (!is_active(state->ping_slot, generation)) break;
        const auto config = current_ping_config(*state);
        const std::unordered_set<std::string> wanted(config.targets.begin(), config.targets.end());

        std::vector<LoopEntry> retired;
        {
            const std::scoped_lock lock(run->gate);
            for (auto entry = target_tasks.begin(); entry != target_tasks.end();) {
                const bool gone = !wanted.contains(entry->first);
                // A finished loop covers nothing: its target, if wanted,
                // gets a fresh loop below. It ended because its target was
                // removed at some point, so its numbers start over.
                if (gone || entry->second.loop->finished.load()) {
                    entry->second.loop->retired = true;
                    run->target_stats.erase(entry->first);
                    retired.push_back(std::move(entry->second));
                    entry = target_tasks.erase(entry);
                } else {
                    ++entry;
                }
            }
            std::erase_if(run->target_stats, [&](const auto& stats) { return !wanted.contains(stats.first); });
        }
        abort_all(retired);

        for (const auto& target : config.targets) {
            if (target_tasks.contains(target)) continue;
            LoopEntry entry{std::make_shared<PingRun::Loop>(), std::make_unique<asio::cancellation_signal>()};
            runtime::spawn(loops_executor,
                           run_ping_target(app, state, run, entry.loop, task_id, target, generation, network),
                           entry.abort->slot());
            target_tasks.emplace(target, std::move(entry));
        }
        if (!is_active(state->ping_slot, generation)) break;

        timer.expires_after(reconcile_interval);
        auto on_change = woken.wait();
        auto on_loop_end = ended.wait();
        auto on_timer = timer.async_wait(asio::use_awaitable);
        co_await (std::move(on_change) || std::move(on_loop_end) || std::move(on_timer));
    }

    // Closed before "ping:done": no loop reports after it.
    std::vector<LoopEntry> retired;
    {
        const std::scoped_lock lock(run->gate);
        run->closed = true;
        for (auto& [target, entry] : target_tasks) {
            entry.loop->retired = true;
            retired.push_back(std::move(entry));
        }
        target_tasks.clear();
    }
    abort_all(retired);
    TaskRun(app, std::move(state), TaskKind::Ping, generation).finish();
}

}  // namespace quorvel::ping
