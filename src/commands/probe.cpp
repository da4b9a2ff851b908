#include "commands/probe.hpp"

#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>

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

boost::asio::awaitable<Answer> probe_start(shell::AppHandle& app, const Request& request, ProbeNetwork network) {
    const auto state = app.state<AppState>();
    if (!state) co_return app_state_missing(request);
    auto args = decode_arg<ProbeStartArgs>(request, args_key);
    if (!args) co_return Answer::failure(args.error());
    if (const auto checked = check_probe_args(*args); !checked) co_return Answer::failure(checked.error());

    const auto& kind = task_kind_info(TaskKind::Probe);
    const auto generation = try_start(state->probe_slot, state->task_notify, kind.busy_text);
    if (!generation) co_return Answer::failure(generation.error());
    auto id = task_id(TaskKind::Probe, *generation);
    // The scan may emit before this answer is out; the page holds such
    // events until it knows the id.
    runtime::spawn(runtime::global_runtime().executor(),
                   run_probe(std::move(*args), id, state, app, *generation, std::move(network)));
    co_return answer_from(Result<Json>(Json(std::move(id))));
}

boost::asio::awaitable<Answer> probe_start_command(shell::AppHandle& app, const Request& request) {
    co_return co_await probe_start(app, request, real_probe_network());
}

}  // namespace quorvel::commands
