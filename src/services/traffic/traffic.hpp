// Receive and transmit rates of the machine's own interfaces.
//
// The kernel keeps cumulative byte counters per interface under
// /sys/class/net/<name>/statistics/. The monitor reads them once per interval
// and reports the difference to the previous reading divided by the interval,
// either for one named interface or summed over the physical ones (loopback
// and the usual virtual kinds left out, unless nothing else is there).
//
// The assumption that can fool it: that a counter only grows. A counter that
// went down (the interface was re-created, the driver reset it, a 32-bit
// counter wrapped) reads as a rate of 0 for that pass rather than as a huge
// jump; the totals shown are the kernel's counters as they stand.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/decode.hpp"
#include "base/json.hpp"
#include "base/record.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"
#include "state/task_run.hpp"

namespace quorvel::traffic {

using namespace std::chrono_literals;

inline constexpr std::string_view traffic_update_event = "traffic:update";
inline constexpr std::string_view traffic_done_event = task_kind_info(TaskKind::Traffic).done_event;
/// The interface argument that asks for the aggregate, exactly this text.
inline constexpr std::string_view traffic_all_interfaces = "all";
inline constexpr std::string_view sys_class_net = "/sys/class/net";

/// Lower-case fragments of interface names that the aggregate leaves out.
inline constexpr std::array<std::string_view, 13> virtual_interface_patterns{
    "vethernet", "hyper-v", "vmware", "virtualbox", "vbox", "docker", "bluetooth",
    "teredo",    "isatap",  "veth",   "virbr",      "br-",  "cni",
};

struct TrafficStartArgs {
    std::string interface;
    std::uint32_t interval_secs = 0;
};

}  // namespace quorvel::traffic

namespace quorvel {

template <>
struct RecordTraits<traffic::TrafficStartArgs> {
    static constexpr std::string_view name = "TrafficStartArgs";
    static constexpr auto fields = std::tuple{
        field("interface", &traffic::TrafficStartArgs::interface),
        field("intervalSecs", &traffic::TrafficStartArgs::interval_secs),
    };
};

}  // namespace quorvel

namespace quorvel::traffic {

/// One interface's cumulative byte counters as last read.
struct InterfaceCounters {
    std::string name;
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;
};

/// The payload of "traffic:update"; its keys keep this order.
struct TrafficUpdate {
    std::string interface;
    std::uint64_t rx_bytes_per_sec = 0;
    std::uint64_t tx_bytes_per_sec = 0;
    std::uint64_t rx_total = 0;
    std::uint64_t tx_total = 0;
    std::uint64_t timestamp = 0;  // Unix seconds
    std::string task_id;
};

}  // namespace quorvel::traffic

namespace quorvel {

template <>
struct RecordTraits<traffic::TrafficUpdate> {
    static constexpr std::string_view name = "TrafficUpdate";
    static constexpr auto fields = std::tuple{
        field("interface", &traffic::TrafficUpdate::interface),
        field("rxBytesPerSec", &traffic::TrafficUpdate::rx_bytes_per_sec),
        field("txBytesPerSec", &traffic::TrafficUpdate::tx_bytes_per_sec),
        field("rxTotal", &traffic::TrafficUpdate::rx_total),
        field("txTotal", &traffic::TrafficUpdate::tx_total),
        field("timestamp", &traffic::TrafficUpdate::timestamp),
        field("taskId", &traffic::TrafficUpdate::task_id),
    };
};

}  // namespace quorvel

namespace quorvel::traffic {

// ---------------------------------------------------------------- pure parts

/// "lo", "lo0" or anything containing "loopback", in any letter case.
[[nodiscard]] bool is_loopback_interface(std::string_view name);

/// Not loopback and none of the virtual patterns in its lower-case name.
[[nodiscard]] bool is_physical_interface(std::string_view name);

/// The names the aggregate sums: the physical ones, or every non-loopback
/// one when there is no physical one.
[[nodiscard]] std::vector<std::string> aggregate_interfaces(const std::vector<InterfaceCounters>& interfaces);

/// The counters of the previous pass, by interface name.
using PreviousCounters = std::unordered_map<std::string, std::pair<std::uint64_t, std::uint64_t>>;

[[nodiscard]] PreviousCounters seed_counters(const std::vector<InterfaceCounters>& interfaces);

/// Bytes per second between two readings of one counter, truncated; 0 when
/// the counter went down.
[[nodiscard]] std::uint64_t counter_rate(std::uint64_t now, std::uint64_t before, std::uint32_t interval_secs);

[[nodiscard]] std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

/// One rate sample (without timestamp and task id).
struct TrafficSample {
    std::string interface;
    std::uint64_t rx_rate = 0;
    std::uint64_t tx_rate = 0;
    std::uint64_t rx_total = 0;
    std::uint64_t tx_total = 0;

    friend bool operator==(const TrafficSample&, const TrafficSample&) = default;
};

/// One pass over the fresh counters: updates `previous` for every interface
/// and gives the sample of `interface` ("all": the aggregate), or none when
/// nothing matched. An interface first seen now has rates 0.
[[nodiscard]] std::optional<TrafficSample> take_sample(PreviousCounters& previous,
                                                       const std::vector<InterfaceCounters>& interfaces,
                                                       std::string_view interface, std::uint32_t interval_secs);

// ---------------------------------------------------------------- counters

/// The statistics reader: re-lists the interfaces and re-reads their
/// counters on refresh.
class InterfaceStats {
public:
    virtual ~InterfaceStats() = default;
    virtual void refresh() = 0;
    [[nodiscard]] virtual const std::vector<InterfaceCounters>& interfaces() const = 0;
};

/// Reads `root` (/sys/class/net, or a tree of the same shape in tests): one
/// entry per directory entry whose name is UTF-8, its counters from
/// statistics/rx_bytes and tx_bytes (the leading digits; 0 when unreadable).
class SysfsInterfaceStats : public InterfaceStats {
public:
    explicit SysfsInterfaceStats(std::filesystem::path root = std::filesystem::path(sys_class_net));
    void refresh() override;
    [[nodiscard]] const std::vector<InterfaceCounters>& interfaces() const override { return m_interfaces; }

private:
    std::filesystem::path m_root;
    std::vector<InterfaceCounters> m_interfaces;
};

// ---------------------------------------------------------------- the monitor

struct TrafficMonitorOptions {
    std::shared_ptr<InterfaceStats> stats;
    /// How long one second of the interval lasts (tests shorten it; the
    /// rates are still per second of the interval).
    std::chrono::steady_clock::duration second = 1s;
};

/// The interface choices of the page: "all", then the names of the entries
/// of `root` that are valid UTF-8 (loopback included), ascending by
/// their bytes. No entries (or no directory): the empty list, without "all".
[[nodiscard]] std::vector<std::string> list_interface_names(
    const std::filesystem::path& root = std::filesystem::path(sys_class_net));

/// Stores rx + tx rate as the dashboard's traffic rate and emits
/// "traffic:update" (a failed emission is ignored).
void emit_traffic_update(TaskRun& run, const TrafficSample& sample);

/// The monitor task: a sample every interval (at least 1 s) until the slot
/// at `generation` is stopped or taken over, then "traffic:done".
boost::asio::awaitable<void> run_traffic_monitor(shell::AppHandle& app, std::shared_ptr<AppState> state,
                                                 std::uint64_t generation, std::string interface,
                                                 std::uint32_t interval_secs, TrafficMonitorOptions options);

}  // namespace quorvel::traffic
