#include "commands/tasks.hpp"

#include <utility>

#include "base/answer.hpp"
#include "base/decode.hpp"
#include "commands/answers.hpp"
#include "state/app_state.hpp"

namespace quorvel::commands {

namespace {

constexpr std::string_view label_dot = " \u00b7 ";  // U+00B7 with a space on each side

Answer stop_slot(shell::AppHandle& app, const Request& request, TaskSlot AppState::*slot) {
    const auto state = app.state<AppState>();
    if (!state) return app_state_missing(request);
    cancel_task_slot((*state).*slot, state->task_notify);
    return null_answer();
}

}  // namespace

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
    if (task_slot_running(state.snmp_slot))
        add_named(TaskKind::Snmp, "SNMP", state.snmp_host.snapshot(), state.snmp_slot);
    return entries;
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

boost::asio::awaitable<Answer> stop_task_command(shell::AppHandle& app, const Request& request) {
    const auto state = app.state<AppState>();
    if (!state) co_return app_state_missing(request);
    auto kind = decode_arg<std::string>(request, "kind");
    if (!kind) co_return Answer::failure(kind.error());
    co_return answer_from(stop_task(*state, *kind));
}

}  // namespace quorvel::commands

