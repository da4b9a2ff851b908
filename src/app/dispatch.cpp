#include "app/dispatch.hpp"

#include <algorithm>
#include <memory>

#include "commands/probe.hpp"
#include "commands/ping.hpp"
#include "commands/snmp.hpp"
#include "commands/topology.hpp"
#include "commands/update.hpp"
#include "commands/state.hpp"
#include "commands/tasks.hpp"
#include "commands/close.hpp"
#include "commands/config.hpp"
#include "commands/bandwidth.hpp"
#include "commands/dns.hpp"
#include "commands/http_probe.hpp"
#include "commands/traceroute.hpp"
#include "commands/traffic.hpp"
#include "commands/wol.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"

namespace quorvel {

namespace {

constexpr auto I = Road::Inline;
constexpr auto S = Road::Spawned;

// The command table: every entry has the body of its road.
constexpr std::array<CommandEntry, command_count> command_entries{{
    {"probe_start", S, nullptr, &commands::probe_start_command},
    {"probe_stop", I, &commands::probe_stop_command},
    {"get_scan_hosts", I, &commands::get_scan_hosts_command},
    {"ping_start", S, nullptr, &commands::ping_start_command},
    {"ping_stop", I, &commands::ping_stop_command},
    {"set_ping_targets", I, &commands::set_ping_targets_command},
    {"note_ping_targets", I, &commands::note_ping_targets_command},
    {"dns_query", S, nullptr, &commands::dns_query_command},
    {"traceroute_start", S, nullptr, &commands::traceroute_start_command},
    {"traceroute_stop", I, &commands::traceroute_stop_command},
    {"snmp_get", S, nullptr, &commands::snmp_get_command},
    {"snmp_start", S, nullptr, &commands::snmp_start_command},
    {"snmp_stop", I, &commands::snmp_stop_command},
    {"get_snmp_devices", I, &commands::get_snmp_devices_command},
    {"get_snmp_community", I, &commands::get_snmp_community_command},
    {"traffic_start", S, nullptr, &commands::traffic_start_command},
    {"traffic_stop", I, &commands::traffic_stop_command},
    {"list_interfaces_cmd", I, &commands::list_interfaces_command},
    {"http_probe", S, nullptr, &commands::http_probe_command},
    {"bandwidth_test", S, nullptr, &commands::bandwidth_test_command},
    {"stop_task", S, nullptr, &commands::stop_task_command},
    {"get_running_tasks", I, &commands::get_running_tasks_command},
    {"check_for_updates", S, nullptr, &commands::check_for_updates_command},
    {"download_update", S, nullptr, &commands::download_update_command},
    {"cancel_update_download", I, &commands::cancel_update_download_command},
    {"get_update_support", I, &commands::get_update_support_command},
    {"get_downloaded_update", S, nullptr, &commands::get_downloaded_update_command},
    {"discard_downloaded_update", S, nullptr, &commands::discard_downloaded_update_command},
    {"install_downloaded_update", S, nullptr, &commands::install_downloaded_update_command},
    {"get_config", I, &get_config_command},
    {"save_config", I, &save_config_command},
    {"resolve_close", I, &commands::resolve_close_command},
    {"get_dashboard", I, &commands::get_dashboard_command},
    {"get_topology", I, &commands::get_topology_command},
    {"get_recents", I, &commands::get_recents_command},
    {"wake_on_lan", I, &commands::wake_on_lan_command},
}};

boost::asio::awaitable<void> run_spawned(SpawnedBody body, shell::AppHandle& app, Request request) {
    Answer answer = co_await body(app, request);
    request.respond(std::move(answer));
}

}  // namespace

const std::array<CommandEntry, command_count>& command_table() { return command_entries; }

const CommandEntry* find_command(std::string_view name) {
    const auto* const found = std::find_if(command_entries.begin(), command_entries.end(),
                                    [&](const CommandEntry& entry) { return entry.name == name; });
    if (found == command_entries.end()) return nullptr;
    return &*found;
}

bool Dispatcher::operator()(shell::AppHandle& app, Request&& request) {
    const CommandEntry* entry = find_command(request.name);
    if (entry == nullptr) return false;
    if (entry->road == Road::Inline) {
        Answer answer = entry->inline_body(app, request);
        request.respond(std::move(answer));
        return true;
    }
    runtime::Runtime& runtime = m_runtime != nullptr ? *m_runtime : runtime::global_runtime();
    runtime::spawn(runtime.executor(), run_spawned(entry->spawned_body, app, std::move(request)));
    return true;
}

}  // namespace quorvel
