// Commands over the task slots: the running-task list, the generic and the
// per-kind stops.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/record.hpp"
#include "base/request.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"

namespace quorvel::commands {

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

/// One entry per running task, in the fixed order probe, ping, traffic,
/// traceroute, snmp, each with the id of the slot's current task. The slots
/// are read one after the other, so the list is not one atomic picture of all
/// five.
[[nodiscard]] std::vector<RunningTask> running_task_entries(const AppState& state);

/// "get_running_tasks": running_task_entries.
[[nodiscard]] Answer get_running_tasks_command(shell::AppHandle& app, const Request& request);

/// "probe_stop" and its siblings: stop the task of their slot if one runs and
/// wake every task waiter either way; null.
[[nodiscard]] Answer probe_stop_command(shell::AppHandle& app, const Request& request);
[[nodiscard]] Answer ping_stop_command(shell::AppHandle& app, const Request& request);
[[nodiscard]] Answer traceroute_stop_command(shell::AppHandle& app, const Request& request);
[[nodiscard]] Answer snmp_stop_command(shell::AppHandle& app, const Request& request);
[[nodiscard]] Answer traffic_stop_command(shell::AppHandle& app, const Request& request);

/// "stop_task" {kind}: stops the task of that kind; null, or
/// "unknown task kind: {kind}".
boost::asio::awaitable<Answer> stop_task_command(shell::AppHandle& app, const Request& request);

}  // namespace quorvel::commands

namespace quorvel {

template <>
struct RecordTraits<commands::RunningTask> {
    static constexpr std::string_view name = "RunningTask";
    static constexpr auto fields = std::tuple{
        field("kind", &commands::RunningTask::kind),     field("label", &commands::RunningTask::label),
        field("detail", &commands::RunningTask::detail), field("percent", &commands::RunningTask::percent),
        field("phase", &commands::RunningTask::phase),   field("taskId", &commands::RunningTask::task_id),
    };
};

}  // namespace quorvel
