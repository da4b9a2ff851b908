#include "commands/traffic.hpp"

#include <memory>
#include <string>
#include <utility>

#include "base/decode.hpp"
#include "base/answer.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "state/app_state.hpp"
#include "state/task_slot.hpp"

namespace quorvel::commands {

namespace {

constexpr std::string_view args_key = "args";

}  // namespace

boost::asio::awaitable<Answer> traffic_start(shell::AppHandle& app, const Request& request,
                                             TrafficMonitorOptions options) {
    const auto state = app.state<AppState>();
    if (!state) co_return app_state_missing(request);
    auto args = decode_arg<TrafficStartArgs>(request, args_key);
    if (!args) co_return Answer::failure(args.error());

    const auto& kind = task_kind_info(TaskKind::Traffic);
    const auto generation = try_start(state->traffic_slot, state->task_notify, kind.busy_text);
    if (!generation) co_return Answer::failure(generation.error());
    state->traffic_interface.replace(args->interface);
    auto id = task_id(TaskKind::Traffic, *generation);
    runtime::spawn(runtime::global_runtime().executor(),
                   run_traffic_monitor(app, state, *generation, id, std::move(args->interface), args->interval_secs,
                                       std::move(options)));
    co_return answer_from(Result<Json>(Json(std::move(id))));
}

boost::asio::awaitable<Answer> traffic_start_command(shell::AppHandle& app, const Request& request) {
    // Named first: GCC 12 mishandles temporaries inside co_await.
    auto starting = traffic_start(app, request, TrafficMonitorOptions{.stats = std::make_shared<SysfsInterfaceStats>()});
    co_return co_await std::move(starting);
}

}  // namespace quorvel::commands
