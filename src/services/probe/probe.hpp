// The scan of an address range: which hosts are there, what they are called,
// which TCP ports they serve.
//
// One task per scan owns the probe slot from "probe_start" to its end. It
// sweeps every address with the liveness race (all attempts queue on one
// connection semaphore, so the concurrency setting bounds the echo requests
// and connects of the whole scan), then reads the kernel's neighbour table
// for MAC addresses and for hosts that ignored the sweep, and meanwhile lets
// each new host's reverse lookup and port scan run from the moment it was
// found. Multicast DNS names, gathered beside the sweep, are applied over
// reverse names when the sweep is done. Every finding is an event at once;
// the sorted host list is stored only by a scan that ends without a stop.
//
// Nothing of a scan happens after its "probe:done": every sub-task lives in a
// task set that the scan aborts and joins before it ends, the browse is
// always awaited, and what the sub-tasks share (the live host list, the
// semaphores, the result queues) is held by shared pointer, so an aborted
// sub-task still unwinding touches nothing freed.
//
// The assumption that can fool it: that the neighbour table lists only
// hosts that are there now. Permanent entries name hosts that may be long
// gone, and they are reported as found all the same (with their MAC). Stale
// entries (and the delayed or probed ones a sweep makes of them) give their
// MAC to hosts that answered, but add no host of their own.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "runtime/semaphore.hpp"
#include "services/probe/discovery.hpp"
#include "services/probe/mdns.hpp"
#include "services/probe/neighbors.hpp"
#include "services/probe/portscan.hpp"
#include "services/probe/scan_input.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"
#include "state/records.hpp"

namespace quorvel::probe {

using namespace std::chrono_literals;

inline constexpr std::string_view probe_host_event = "probe:host";
inline constexpr std::string_view probe_progress_event = "probe:progress";
inline constexpr std::string_view probe_error_event = "probe:error";
inline constexpr std::string_view probe_done_event = task_kind_info(TaskKind::Probe).done_event;

inline constexpr std::string_view public_range_answer = "public_range";
inline constexpr std::string_view public_range_message = "public_range_requires_confirm";
inline constexpr std::string_view online_status = "online";

inline constexpr std::uint32_t min_attempt_timeout_ms = 200;
inline constexpr std::size_t max_connection_permits = 128;
inline constexpr std::size_t name_lookup_permits = 16;
/// Before the neighbour table is read: lets the kernel settle the entries
/// that the sweep's last probes caused.
inline constexpr auto neighbor_pause = 40ms;

inline constexpr std::uint32_t sweep_phase = 1;
inline constexpr std::uint32_t ports_phase = 2;

// ---------------------------------------------------------------- pure parts

enum class NeighborStep {
    add_and_fill,  // after a pause: add hosts of the table, fill MACs of found ones
    fill_only,     // at once: fill MACs of found hosts only
    none,
};

/// What one discovery method does.
struct ScanPlan {
    bool sweep = true;       // the liveness sweep runs
    bool icmp_only = false;  // ... with ICMP echo only
    bool browse = false;     // an mDNS browse runs beside the sweep
    bool mdns_only = false;  // the browse is the only source
    NeighborStep neighbors = NeighborStep::add_and_fill;

    friend bool operator==(const ScanPlan&, const ScanPlan&) = default;
};

/// "auto" and "" race ICMP with TCP and browse; "icmp" sweeps with ICMP only;
/// "arp" only reads the neighbour table; "mdns" only browses; any other text
/// is "auto" without the browse. Byte for byte.
[[nodiscard]] ScanPlan scan_plan(std::string_view discovery_method);

/// max(timeout, 200 ms).
[[nodiscard]] std::chrono::milliseconds attempt_timeout(std::uint32_t timeout_ms);
/// min(concurrency, 128), and 1 for 0.
[[nodiscard]] std::size_t connection_permits(std::uint32_t concurrency);

/// current / max(total, 1) × 100 in double precision, clamped to 32 bits and
/// truncated (29 of 100 gives 28, as the floating-point quotient does).
[[nodiscard]] std::uint32_t progress_percent(std::uint32_t current, std::uint32_t total);

/// Host order: texts that are plain address literals in address order (IPv4
/// before IPv6), before every other text; other texts byte-wise.
[[nodiscard]] std::strong_ordering compare_host_ips(std::string_view a, std::string_view b);
/// A stable sort by compare_host_ips.
void sort_hosts(std::vector<HostRecord>& hosts);

/// A record as the scan creates it: status "online", the vendor of `mac`.
[[nodiscard]] HostRecord found_host(std::string ip, std::optional<std::string> mac,
                                    std::optional<std::string> hostname, std::uint64_t last_seen);

[[nodiscard]] Json probe_host_payload(std::string_view task_id, const HostRecord& host);
[[nodiscard]] Json probe_progress_payload(std::string_view task_id, std::uint32_t phase, std::uint32_t percent,
                                          std::uint32_t current, std::uint32_t total);
[[nodiscard]] Json probe_error_payload(std::string_view task_id, std::string_view message,
                                       std::optional<std::string_view> code);

/// The checks "probe_start" makes before it claims the slot, in its order:
/// the range, the public rule (the answer "public_range"), the port list
/// when ports are scanned.
[[nodiscard]] Result<void> check_probe_args(const ProbeStartArgs& args);

// ---------------------------------------------------------------- the scan

/// Reverse DNS of one address text: its name, or none.
using ReverseLookup = std::function<boost::asio::awaitable<std::optional<std::string>>(std::string address)>;

/// The scan's contact with the world, replaceable for tests.
struct ProbeNetwork {
    LivenessProbes liveness;
    PortConnector connect;
    /// The address-to-name map of a browse of the given window.
    std::function<boost::asio::awaitable<std::unordered_map<std::string, std::string>>(
        std::chrono::steady_clock::duration window)>
        browse;
    /// The neighbour table; never fails (empty when unreadable).
    std::function<boost::asio::awaitable<NeighborMap>()> neighbors;
    ReverseLookup reverse;
    std::chrono::steady_clock::duration browse_window = mdns_scan_window;
    std::chrono::steady_clock::duration neighbor_pause = probe::neighbor_pause;
};

/// ICMP and TCP, the multicast browse, the kernel's table (read on the
/// blocking pool) and the system's first name server.
[[nodiscard]] ProbeNetwork real_probe_network();

/// Emits "probe:progress" after recording the phase and percent in `state`.
void emit_probe_progress(shell::AppHandle& app, AppState& state, std::string_view task_id, std::uint32_t phase,
                         std::uint32_t current, std::uint32_t total);

/// The normal end: stores the sorted hosts and records the range among the
/// recents, unless a stop or a newer scan took the slot (then only
/// "probe:done" with cancelled true).
void finish_probe(std::shared_ptr<AppState> state, std::uint64_t generation, shell::AppHandle& app,
                  std::string_view range, std::vector<HostRecord> hosts);

/// The end of a scan that refused its arguments: "probe:done" (cancelled)
/// only while the scan still owns the slot.
void finish_probe_failed(std::shared_ptr<AppState> state, std::uint64_t generation, shell::AppHandle& app);

/// One host's reverse lookup under a permit of `names`: the name goes into
/// the live record only when it has none yet, then "probe:host" reports it.
boost::asio::awaitable<void> lookup_hostname_task(shell::AppHandle& app, std::shared_ptr<AppState> state,
                                                  std::uint64_t generation, std::string task_id,
                                                  std::shared_ptr<LiveHosts> live_hosts,
                                                  std::shared_ptr<runtime::Semaphore> names, std::string address,
                                                  ReverseLookup lookup);

/// The scan task. `app` must outlive it; the slot at `generation` must have
/// been claimed for it.
boost::asio::awaitable<void> run_probe(ProbeStartArgs args, std::string task_id, std::shared_ptr<AppState> state,
                                       shell::AppHandle& app, std::uint64_t generation, ProbeNetwork network);

}  // namespace quorvel::probe
