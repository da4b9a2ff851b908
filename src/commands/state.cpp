#include "commands/state.hpp"

#include <algorithm>

#include "base/answer.hpp"
#include "commands/answers.hpp"

namespace quorvel::commands {

namespace {

std::uint32_t count_u32(std::ptrdiff_t count) { return static_cast<std::uint32_t>(count); }

}  // namespace

// ---------------------------------------------------------------- commands

Answer get_dashboard_command(shell::AppHandle& app, const Request& request) {
    const auto state = app.state<AppState>();
    if (!state) return app_state_missing(request);
    const auto hosts = state->scan_hosts.shared();
    const auto devices = snmp_devices_snapshot(*state);
    const DashboardStats stats{
        .online_hosts = count_u32(std::count_if(hosts->begin(), hosts->end(),
                                                [](const HostRecord& host) { return host.status == "online"; })),
        // The count outlives the monitor, so it only counts while the slot runs.
        .ping_active = task_slot_running(state->ping_slot) ? state->ping_target_count.load() : 0,
        .traffic_rx_per_sec = state->traffic_rate.load(),
        .snmp_devices = count_u32(
            std::count_if(devices.begin(), devices.end(), [](const SnmpDevice& device) { return device.online; })),
    };
    return value_answer(stats);
}

Answer get_scan_hosts_command(shell::AppHandle& app, const Request& request) {
    const auto state = app.state<AppState>();
    if (!state) return app_state_missing(request);
    return Answer::success(*state->scan_hosts.json_text());
}

Answer get_recents_command(shell::AppHandle& app, const Request& request) {
    const auto state = app.state<AppState>();
    if (!state) return app_state_missing(request);
    return value_answer(Recents{
        .recent_ranges = snapshot_recent_ranges(*state),
        .recent_ping_targets = snapshot_recent_ping_targets(*state),
        .ping_targets = snapshot_ping_targets(*state),
    });
}

}  // namespace quorvel::commands
