#include "commands/state.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/json_reader.hpp"
#include "state/close_prompt.hpp"
#include "base/decode.hpp"
#include "base/answer.hpp"
#include "services/secret/secret.hpp"
#include "services/snmp/snmp.hpp"
#include "base/text.hpp"

namespace quorvel::commands {

namespace {

constexpr std::string_view targets_key = "targets";
constexpr std::string_view host_key = "host";
constexpr std::string_view action_key = "action";

constexpr std::string_view all_interfaces = "all";
constexpr std::string_view label_dot = " \u00b7 ";  // U+00B7 with a space on each side

constexpr std::string_view quit_action = "quit";
constexpr std::string_view tray_action = "tray";

Answer null_answer() { return Answer::success("null"); }

template <typename T>
Answer value_answer(const T& value) {
    return answer_from(Result<OrderedJson>(encode_value(value)));
}

std::uint32_t count_u32(std::ptrdiff_t count) { return static_cast<std::uint32_t>(count); }

Answer stop_slot(shell::AppHandle& app, const Request& request, TaskSlot AppState::*slot) {
    const auto state = app.state<AppState>();
    if (!state) return app_state_missing(request);
    cancel_task_slot((*state).*slot, state->task_notify);
    return null_answer();
}

}  // namespace

// ---------------------------------------------------------------- pure helpers

std::vector<std::string> normalise_ping_targets(const std::vector<std::string>& targets) {
    std::vector<std::string> kept;
    std::unordered_set<std::string_view> seen;  // views into `targets`, which outlives the set
    for (const auto& given : targets) {
        if (kept.size() == MAX_PING_TARGETS) break;
        const std::string_view target = trim_unicode_whitespace(given);
        if (target.empty() || !seen.insert(target).second) continue;
        kept.emplace_back(target);
    }
    return kept;
}

std::vector<RunningTask> running_task_entries(const AppState& state) {
    std::vector<RunningTask> entries;
    if (task_slot_running(state.probe_slot)) {
        const std::string range = state.probe_range.snapshot();
        const std::uint32_t phase = state.probe_phase.load();
        entries.push_back(RunningTask{
            .kind = "probe",
            .label = range,
            .detail = range,
            .percent = state.probe_percent.load(),
            .phase = phase == 0 ? std::nullopt : std::optional<std::uint32_t>(phase),
            .task_id = task_id(TaskKind::Probe, state.probe_slot.generation()),
        });
    }
    if (task_slot_running(state.ping_slot)) {
        const std::string count = std::to_string(state.ping_target_count.load());
        entries.push_back(RunningTask{
            .kind = "ping",
            .label = "Ping" + std::string(label_dot) + count + " targets",
            .detail = count + " targets",
            .percent = std::nullopt,
            .phase = std::nullopt,
            .task_id = task_id(TaskKind::Ping, state.ping_slot.generation()),
        });
    }
    const auto add_named = [&](TaskKind kind, std::string_view title, std::string detail, const TaskSlot& slot) {
        std::string label = std::string(title) + std::string(label_dot) + detail;
        entries.push_back(RunningTask{
            .kind = std::string(task_kind_info(kind).word),
            .label = std::move(label),
            .detail = std::move(detail),
            .percent = std::nullopt,
            .phase = std::nullopt,
            .task_id = task_id(kind, slot.generation()),
        });
    };
    if (task_slot_running(state.traffic_slot)) {
        add_named(TaskKind::Traffic, "Traffic", state.traffic_interface.snapshot(), state.traffic_slot);
    }
    if (task_slot_running(state.traceroute_slot)) {
        add_named(TaskKind::Traceroute, "Traceroute", state.traceroute_target.snapshot(), state.traceroute_slot);
    }
    if (task_slot_running(state.snmp_slot)) add_named(TaskKind::Snmp, "SNMP", state.snmp_host.snapshot(), state.snmp_slot);
    return entries;
}

std::vector<std::string> list_interface_names(const std::filesystem::path& sys_class_net) {
    std::vector<std::string> names;
    std::error_code error;
    // A missing or unreadable directory reads as no interfaces; a failure
    // part way keeps the names read so far.
    for (std::filesystem::directory_iterator entry(sys_class_net, error), end; !error && entry != end;
         entry.increment(error)) {
        std::string name = entry->path().filename().native();
        if (is_valid_utf8(name)) names.push_back(std::move(name));
    }
    if (names.empty()) return names;
    // std::string compares its chars as unsigned bytes: a prefix sorts first.
    std::sort(names.begin(), names.end());
    names.insert(names.begin(), std::string(all_interfaces));
    return names;
}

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

Answer get_snmp_devices_command(shell::AppHandle& app, const Request& request) {
    const auto state = app.state<AppState>();
    if (!state) return app_state_missing(request);
    return value_answer(snmp_devices_snapshot(*state));
}

Answer get_snmp_community_command(shell::AppHandle& app, const Request& request) {
    const auto state = app.state<AppState>();
    if (!state) return app_state_missing(request);
    const auto host = decode_arg<std::string>(request, host_key);
    if (!host) return Answer::failure(host.error());

    // Copied out first: the two locks are never held together.
    const auto stored = state->snmp_communities.with(
        [&](const std::unordered_map<std::string, std::string>& communities) -> std::optional<std::string> {
            return find_snmp_community(communities, *host);
        });
    if (!stored) return null_answer();
    const std::string plain =
        state->secret_key.with([&](const SecretKey& key) { return decode_stored_secret(key, *stored); });
    // A value that no longer decodes reads as the empty text.
    if (plain.empty()) return null_answer();
    return value_answer(plain);
}

Answer list_interfaces_command(shell::AppHandle& /*app*/, const Request& /*request*/) {
    return value_answer(list_interface_names());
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

Answer set_ping_targets_command(shell::AppHandle& app, const Request& request) {
    const auto state = app.state<AppState>();
    if (!state) return app_state_missing(request);
    const auto targets = decode_arg<std::vector<std::string>>(request, targets_key);
    if (!targets) return Answer::failure(targets.error());

    auto list = normalise_ping_targets(*targets);
    const auto count = static_cast<std::uint32_t>(list.size());  // at most MAX_PING_TARGETS
    state->ping_targets.replace(list);
    state->ping_config.with([&](PingConfig& config) { config.targets = std::move(list); });
    state->ping_target_count.exchange(count);
    // A running ping monitor applies the new targets at once.
    state->task_notify.notify_waiters();
    notify_state_changed(*state);
    return null_answer();
}

Answer note_ping_targets_command(shell::AppHandle& app, const Request& request) {
    const auto state = app.state<AppState>();
    if (!state) return app_state_missing(request);
    const auto targets = decode_arg<std::vector<std::string>>(request, targets_key);
    if (!targets) return Answer::failure(targets.error());
    push_recent_ping_targets(*state, *targets);
    return null_answer();
}

Answer get_running_tasks_command(shell::AppHandle& app, const Request& request) {
    const auto state = app.state<AppState>();
    if (!state) return app_state_missing(request);
    return value_answer(running_task_entries(*state));
}

Answer probe_stop_command(shell::AppHandle& app, const Request& request) {
    return stop_slot(app, request, &AppState::probe_slot);
}

Answer ping_stop_command(shell::AppHandle& app, const Request& request) {
    return stop_slot(app, request, &AppState::ping_slot);
}

Answer traceroute_stop_command(shell::AppHandle& app, const Request& request) {
    return stop_slot(app, request, &AppState::traceroute_slot);
}

Answer snmp_stop_command(shell::AppHandle& app, const Request& request) {
    return stop_slot(app, request, &AppState::snmp_slot);
}

Answer traffic_stop_command(shell::AppHandle& app, const Request& request) {
    return stop_slot(app, request, &AppState::traffic_slot);
}

Answer resolve_close_command(shell::AppHandle& app, const Request& request) {
    const auto action = decode_arg<std::string>(request, action_key);
    if (!action) return Answer::failure(action.error());

    // Whatever the answer, the next close request may prompt again.
    CLOSE_PROMPT_PENDING.exchange(false);
    if (*action == quit_action) {
        app.exit(0);
        return null_answer();
    }
    if (*action == tray_action) {
        shell::Window* window = app.window(shell::main_window_label);
        if (window == nullptr) return null_answer();
        return answer_from(send_to_tray(app, *window));
    }
    return null_answer();
}

}  // namespace quorvel::commands
