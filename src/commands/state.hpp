// The small commands over the shared state: counters, the last results, the
// user's ping target list, the running tasks, the per-kind stops and the
// answer to the close prompt.
//
// All of them run inline on the UI thread while the runtime's tasks write the
// same fields, so each takes one short lock at a time (never two at once),
// copies or replaces a value and answers. Apart from argument decoding only
// "resolve_close" can fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/limits.hpp"
#include "base/record.hpp"
#include "base/request.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"
#include "base/text.hpp"  // trim_unicode_whitespace, used by the ping target list

namespace quorvel::commands {

/// The most entries the user's ping target list keeps.
inline constexpr std::size_t MAX_PING_TARGETS = limits::max_ping_targets;

/// The dashboard's counters.
struct DashboardStats {
    std::uint32_t online_hosts = 0;
    std::uint32_t ping_active = 0;         // targets of the running ping monitor, else 0
    std::uint64_t traffic_rx_per_sec = 0;  // bytes per second, last traffic sample
    std::uint32_t snmp_devices = 0;        // devices seen online
};

struct Recents {
    std::vector<std::string> recent_ranges;
    std::vector<std::string> recent_ping_targets;
    std::optional<std::vector<std::string>> ping_targets;  // absent until first set or restored
};

/// One running task, as the task list and the install refusal show it.
struct RunningTask {
    std::string kind;  // the kind word: "probe", "ping", ...
    std::string label;
    std::string detail;
    std::optional<std::uint32_t> percent;
    std::optional<std::uint32_t> phase;
    // The id its events carry ("ping-3"), so a page that did not start the
    // task (one reloaded, say) can follow it and see it end.
    std::string task_id;
};

// ---------------------------------------------------------------- pure helpers

/// The user's ping target list from what the page sent: each text trimmed,
/// empty ones and repeats (byte for byte) skipped, first-given order kept,
/// at most MAX_PING_TARGETS entries (the rest ignored).
[[nodiscard]] std::vector<std::string> normalise_ping_targets(const std::vector<std::string>& targets);

/// One entry per running task, in the fixed order probe, ping, traffic,
/// traceroute, snmp, each with the id of the slot's current task. The slots are read one after the other, so the list is
/// not one atomic picture of all five.
[[nodiscard]] std::vector<RunningTask> running_task_entries(const AppState& state);

/// The interface choices of the page: "all", then the names of the entries
/// of `sys_class_net` that are valid UTF-8 (loopback included), ascending by
/// their bytes. No entries (or no directory): the empty list, without "all".
[[nodiscard]] std::vector<std::string> list_interface_names(
    const std::filesystem::path& sys_class_net = "/sys/class/net");

// ---------------------------------------------------------------- commands
//
// Each has the dispatcher's inline signature. The ones over AppState answer
// state_not_managed_text("state", name) when it is not registered.

/// "get_dashboard": DashboardStats.
[[nodiscard]] Answer get_dashboard_command(shell::AppHandle& app, const Request& request);
/// "get_scan_hosts": the hosts of the last finished scan, in stored order.
[[nodiscard]] Answer get_scan_hosts_command(shell::AppHandle& app, const Request& request);
/// "get_snmp_devices": the SNMP devices, in stored order.
[[nodiscard]] Answer get_snmp_devices_command(shell::AppHandle& app, const Request& request);
/// "get_snmp_community" {host}: the stored community in clear text, or null
/// (not stored under exactly that host, or it no longer decodes).
[[nodiscard]] Answer get_snmp_community_command(shell::AppHandle& app, const Request& request);
/// "list_interfaces_cmd": list_interface_names() of /sys/class/net.
[[nodiscard]] Answer list_interfaces_command(shell::AppHandle& app, const Request& request);
/// "get_recents": Recents.
[[nodiscard]] Answer get_recents_command(shell::AppHandle& app, const Request& request);
/// "set_ping_targets" {targets}: stores normalise_ping_targets(targets) as the
/// list and as the ping monitor's targets, wakes the task waiters and asks
/// for a session save; null.
[[nodiscard]] Answer set_ping_targets_command(shell::AppHandle& app, const Request& request);
/// "note_ping_targets" {targets}: records the texts unchanged as recent ping
/// targets (which asks for a save); null.
[[nodiscard]] Answer note_ping_targets_command(shell::AppHandle& app, const Request& request);
/// "get_running_tasks": running_task_entries.
[[nodiscard]] Answer get_running_tasks_command(shell::AppHandle& app, const Request& request);

/// "probe_stop" and its siblings: stop the task of their slot if one runs and
/// wake every task waiter either way; null.
[[nodiscard]] Answer probe_stop_command(shell::AppHandle& app, const Request& request);
[[nodiscard]] Answer ping_stop_command(shell::AppHandle& app, const Request& request);
[[nodiscard]] Answer traceroute_stop_command(shell::AppHandle& app, const Request& request);
[[nodiscard]] Answer snmp_stop_command(shell::AppHandle& app, const Request& request);
[[nodiscard]] Answer traffic_stop_command(shell::AppHandle& app, const Request& request);

/// "resolve_close" {action}: the answer to "app:close-prompt". Clears the
/// pending prompt, then "quit" exits with code 0, "tray" hides the window
/// "main" (null when there is none; the shell's text when hiding fails), and
/// anything else does nothing more; null.
[[nodiscard]] Answer resolve_close_command(shell::AppHandle& app, const Request& request);

}  // namespace quorvel::commands

namespace quorvel {

template <>
struct RecordTraits<commands::DashboardStats> {
    static constexpr std::string_view name = "DashboardStats";
    static constexpr auto fields = std::tuple{
        field("onlineHosts", &commands::DashboardStats::online_hosts),
        field("pingActive", &commands::DashboardStats::ping_active),
        field("trafficRxPerSec", &commands::DashboardStats::traffic_rx_per_sec),
        field("snmpDevices", &commands::DashboardStats::snmp_devices),
    };
};

template <>
struct RecordTraits<commands::Recents> {
    static constexpr std::string_view name = "Recents";
    static constexpr auto fields = std::tuple{
        field("recentRanges", &commands::Recents::recent_ranges),
        field("recentPingTargets", &commands::Recents::recent_ping_targets),
        field("pingTargets", &commands::Recents::ping_targets),
    };
};

template <>
struct RecordTraits<commands::RunningTask> {
    static constexpr std::string_view name = "RunningTask";
    static constexpr auto fields = std::tuple{
        field("kind", &commands::RunningTask::kind),
        field("label", &commands::RunningTask::label),
        field("detail", &commands::RunningTask::detail),
        field("percent", &commands::RunningTask::percent),
        field("phase", &commands::RunningTask::phase),
        field("taskId", &commands::RunningTask::task_id),
    };
};

}  // namespace quorvel
