// The ping monitor: round-trip time and loss to up to 128 targets, one probe
// per target per interval, by ICMP echo or TCP connect, without end.
//
// One supervisor task per run keeps exactly one probe loop alive per
// configured target. Every loop is a coroutine on the runtime (no thread of
// its own); a run-wide semaphore bounds the probes in flight. The target list
// may change while the run goes on ("set_ping_targets" rewrites it and wakes
// the task notifier): the supervisor reconciles, and a loop whose target is
// gone ends at its next check.
//
// Two rules keep a run's event stream honest:
//  - A loop that ends marks its entry finished (and tells the supervisor), so
//    a target removed and added back before the supervisor looked again is
//    probed by a fresh loop rather than counted as covered by one that is
//    gone.
//  - "still wanted", the record and the "ping:update" happen under one
//    per-run gate, which the supervisor closes before it emits "ping:done".
//    Nothing of a run follows its done event, however a stop lands.
//
// Without an ICMP socket (no datagram ICMP for the user's group and no raw
// socket), an ICMP run falls back to TCP connects on the configured port,
// each such sample marked "tcp" with `modeFallback`, rather than reporting
// every target lost.
//
// The assumption that can fool it: that an answer means the target is up.
// Anyone on the path can answer an echo or accept a connect; the numbers are
// only ever shown.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "base/limits.hpp"
#include "base/record.hpp"
#include "runtime/notifier.hpp"
#include "runtime/semaphore.hpp"
#include "services/network/network.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"

namespace quorvel::ping {

using namespace std::chrono_literals;

inline constexpr std::string_view update_event = "ping:update";
inline constexpr std::string_view done_event = task_kind_info(TaskKind::Ping).done_event;
inline constexpr std::string_view no_targets_text = "no targets";
inline constexpr std::string_view tcp_mode = "tcp";
inline constexpr std::string_view icmp_mode = "icmp";

/// The most entries the user's ping target list keeps.
inline constexpr std::size_t max_ping_targets = limits::max_ping_targets;
/// Results a target's loss is computed over.
inline constexpr std::size_t loss_window = 128;
/// Probes of one run in flight at once.
inline constexpr std::size_t probe_permits = 64;
inline constexpr auto probe_timeout = 2s;
/// Between two supervisor passes that nothing asked for.
inline constexpr auto reconcile_interval = 60s;

// ---------------------------------------------------------------- arguments

/// The arguments of "ping_start", under the key "args". All four required.
struct PingStartArgs {
    std::vector<std::string> targets;
    std::string mode;
    std::uint16_t tcp_port = 0;
    std::uint32_t interval_secs = 0;
};

}  // namespace quorvel::ping

namespace quorvel {

template <>
struct RecordTraits<ping::PingStartArgs> {
    static constexpr std::string_view name = "PingStartArgs";
    static constexpr auto fields = std::tuple{
        field("targets", &ping::PingStartArgs::targets),
        field("mode", &ping::PingStartArgs::mode),
        field("tcpPort", &ping::PingStartArgs::tcp_port),
        field("intervalSecs", &ping::PingStartArgs::interval_secs),
    };
};

}  // namespace quorvel

namespace quorvel::ping {

// ---------------------------------------------------------------- pure parts

/// The user's ping target list from what the page sent: each text trimmed,
/// empty ones and repeats (byte for byte) skipped, first-given order kept,
/// at most max_ping_targets entries (the rest ignored).
[[nodiscard]] std::vector<std::string> normalise_ping_targets(const std::vector<std::string>& targets);

/// "tcp" for exactly "tcp" (no case folding, no trimming), else "icmp".
[[nodiscard]] std::string_view monitor_mode(std::string_view requested);

/// The configuration a start stores: the kept list (the caller's
/// normalisation), the mode rule, the port as given, an interval of 0 as 1.
[[nodiscard]] PingConfig start_config(std::vector<std::string> kept, const PingStartArgs& args);

/// At least one target is left non-empty after trimming.
[[nodiscard]] bool has_any_target(const std::vector<std::string>& targets);

/// One target's last LOSS_WINDOW results and how many it has had.
struct PingTargetStats {
    std::array<std::uint8_t, loss_window> window{};  // 1 answered, 0 failed
    std::size_t count = 0;                            // valid flags, 0..128
    std::size_t head = 0;                             // next to overwrite once full
    std::uint64_t seq = 0;                            // results recorded
};

/// Records one result; answers the failures among the valid flags.
std::size_t record_result(PingTargetStats& stats, bool answered);

/// failures / count × 100 rounded to one decimal, half away from zero; 0 for
/// no results.
[[nodiscard]] double loss_percent(std::size_t failures, std::size_t count);

/// What is left of a pass's interval (at least 1 s) after `elapsed`; zero
/// when the pass took the whole interval or longer.
[[nodiscard]] std::chrono::steady_clock::duration remaining_interval(std::uint32_t interval_secs,
                                                                     std::chrono::steady_clock::duration elapsed);

/// The payload of "ping:update", in this key order.
struct PingUpdate {
    std::string target;
    std::uint64_t seq = 0;
    std::optional<double> rtt_ms;
    std::string status;  // "ok" or "timeout"
    double loss_percent = 0.0;
    std::string mode;  // "icmp" or "tcp"
    bool mode_fallback = false;
    std::uint16_t tcp_port = 0;
    std::string task_id;
};

}  // namespace quorvel::ping

namespace quorvel {

template <>
struct RecordTraits<ping::PingUpdate> {
    static constexpr std::string_view name = "PingUpdate";
    static constexpr auto fields = std::tuple{
        field("target", &ping::PingUpdate::target),
        field("seq", &ping::PingUpdate::seq),
        field("rttMs", &ping::PingUpdate::rtt_ms),
        field("status", &ping::PingUpdate::status),
        field("lossPercent", &ping::PingUpdate::loss_percent),
        field("mode", &ping::PingUpdate::mode),
        field("modeFallback", &ping::PingUpdate::mode_fallback),
        field("tcpPort", &ping::PingUpdate::tcp_port),
        field("taskId", &ping::PingUpdate::task_id),
    };
};

}  // namespace quorvel

namespace quorvel::ping {

// ---------------------------------------------------------------- state reads

/// A copy of the stored configuration.
[[nodiscard]] PingConfig current_ping_config(const AppState& state);

/// The run of `generation` still owns the ping slot and `target` is one of
/// the configured targets, byte for byte.
[[nodiscard]] bool is_ping_target_wanted(AppState& state, std::uint64_t generation, std::string_view target);

// ---------------------------------------------------------------- the monitor

/// The monitor's contact with the world, replaceable for tests.
struct PingNetwork {
    /// One echo: the round trip in milliseconds, or none.
    std::function<boost::asio::awaitable<std::optional<double>>(std::string target,
                                                                std::chrono::steady_clock::duration timeout)>
        icmp;
    std::function<boost::asio::awaitable<network::ConnectOutcome>(std::string target, std::uint16_t port,
                                                                  std::chrono::steady_clock::duration timeout)>
        tcp;
    /// Whether an ICMP socket can be had at all; empty means it can. When it
    /// cannot, an ICMP run probes by TCP connect to its port and says so.
    std::function<bool()> icmp_available;
    /// The clock a loop times its passes by, and its wait between passes
    /// (`cancellable_sleep`); tests put a clock of their own in both.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<boost::asio::awaitable<void>(AppState& state, std::chrono::steady_clock::duration duration,
                                               std::function<bool()> condition)>
        sleep = [](AppState& state, std::chrono::steady_clock::duration duration, std::function<bool()> condition) {
            return cancellable_sleep(state, duration, std::move(condition));
        };
};

/// The shared ICMP client and tcp_connect.
[[nodiscard]] PingNetwork real_ping_network();

/// What one run's supervisor shares with its probe loops. Held by shared
/// pointer: an aborted loop still unwinding touches nothing freed.
struct PingRun {
    struct Loop {
        bool retired = false;              // under the run's gate: the supervisor let it go
        std::atomic<bool> finished{false};  // the loop's coroutine has ended
    };

    explicit PingRun(std::size_t permits) : probe_permits(permits) {}

    /// The gate: guards `closed`, `target_stats` and every loop's `retired`;
    /// "still wanted", a record and its event happen under it.
    std::mutex gate;
    bool closed = false;
    std::unordered_map<std::string, PingTargetStats> target_stats;
    runtime::Semaphore probe_permits;
    /// Woken by every loop that ends, so the supervisor sees at once a
    /// target that is wanted again but no longer covered.
    runtime::Notifier loop_ended;
};

/// The probe loop of one target.
boost::asio::awaitable<void> run_ping_target(shell::AppHandle& app, std::shared_ptr<AppState> state,
                                             std::shared_ptr<PingRun> run, std::shared_ptr<PingRun::Loop> loop,
                                             std::string task_id, std::string target, std::uint64_t generation,
                                             PingNetwork network);

/// The supervisor of one run: ends, with "ping:done", once the ping slot has
/// moved on from `generation`. `app` must outlive it.
boost::asio::awaitable<void> run_ping_supervisor(shell::AppHandle& app, std::shared_ptr<AppState> state,
                                                 std::uint64_t generation, std::string task_id, PingNetwork network);

}  // namespace quorvel::ping
