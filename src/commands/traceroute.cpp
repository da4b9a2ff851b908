#include "commands/traceroute.hpp"

#include <string>
#include <utility>

#include "base/decode.hpp"
#include "base/answer.hpp"
#include "base/text.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "state/app_state.hpp"
#include "state/task_slot.hpp"

namespace quorvel::commands {

namespace {

constexpr std::string_view args_key = "args";

}  // namespace

boost::asio::awaitable<Answer> traceroute_start(shell::AppHandle& app, const Request& request,
                                                TracerouteNetwork network) {
    const auto state = app.state<AppState>();
    if (!state) co_return app_state_missing(request);
    auto args = decode_arg<TracerouteArgs>(request, args_key);
    if (!args) co_return Answer::failure(args.error());
    const auto trimmed = trim_unicode_whitespace(args->target);
    if (trimmed.empty()) co_return Answer::failure(std::string(empty_target_text));

    const auto& kind = task_kind_info(TaskKind::Traceroute);
    const auto generation = try_start(state->traceroute_slot, state->task_notify, kind.busy_text);
    if (!generation) co_return Answer::failure(generation.error());
    auto id = task_id(TaskKind::Traceroute, *generation);
    state->traceroute_target.replace(std::string(trimmed));
    // The trace may emit before this answer is out; the page holds such
    // events until it knows the id.
    runtime::spawn(runtime::global_runtime().executor(),
                   run_traceroute(app, state, *generation, id, std::move(args->target), args->max_hops,
                                  args->probes_per_hop, std::move(network)));
    co_return answer_from(Result<Json>(Json(std::move(id))));
}

boost::asio::awaitable<Answer> traceroute_start_command(shell::AppHandle& app, const Request& request) {
    // Named first: GCC 12 mishandles temporaries inside co_await.
    auto starting = traceroute_start(app, request, real_traceroute_network());
    co_return co_await std::move(starting);
}

}  // namespace quorvel::commands
