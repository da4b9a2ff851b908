// The small commands over the shared state: the dashboard's counters, the
// last scan's hosts and the recent lists.
//
// All of them run inline on the UI thread while the runtime's tasks write the
// same fields, so each takes one short lock at a time (never two at once),
// copies or replaces a value and answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.hpp"
#include "base/request.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"

namespace quorvel::commands {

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

// ---------------------------------------------------------------- commands
//
// Each has the dispatcher's inline signature. The ones over AppState answer
// state_not_managed_text("state", name) when it is not registered.

/// "get_dashboard": DashboardStats.
[[nodiscard]] Answer get_dashboard_command(shell::AppHandle& app, const Request& request);
/// "get_scan_hosts": the hosts of the last finished scan, in stored order.
[[nodiscard]] Answer get_scan_hosts_command(shell::AppHandle& app, const Request& request);
/// "get_recents": Recents.
[[nodiscard]] Answer get_recents_command(shell::AppHandle& app, const Request& request);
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

}  // namespace quorvel
