#include "commands/ping.hpp"

#include <string>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "commands/state.hpp"
#include "base/decode.hpp"
#include "base/answer.hpp"
#include "runtime/spawn.hpp"
#include "state/app_state.hpp"
#include "state/task_slot.hpp"

namespace quorvel::commands {

namespace {

constexpr std::string_view args_key = "args";

}  // namespace

boost::asio::awaitable<Answer> ping_start(shell::AppHandle& app, const Request& request, ping::PingNetwork network) {
    const auto state = app.state<AppState>();
    if (!state) co_return app_state_missing(request);
    auto args = decode_arg<ping::PingStartArgs>(request, args_key);
    if (!args) co_return Answer::failure(args.error());
    // Before the busy test: an empty list is refused even while a run goes on.
    if (!ping::has_any_target(args->targets)) co_return Answer::failure(std::string(ping::no_targets_text));

    const auto& kind = task_kind_info(TaskKind::Ping);
    const auto generation = try_start(state->ping_slot, state->task_notify, kind.busy_text);
    if (!generation) co_return Answer::failure(generation.error());

    auto config = ping::start_config(normalise_ping_targets(args->targets), *args);
    const auto count = static_cast<std::uint32_t>(config.targets.size());  // at most MAX_PING_TARGETS
    state->ping_config.with([&](PingConfig& stored) {
        stored = std::move(config);
        state->ping_target_count.store(count);
    });
    // The recents take the targets as the page sent them.
    push_recent_ping_targets(*state, args->targets);

    auto id = task_id(TaskKind::Ping, *generation);
    // On the runtime this command runs on, detached.
    const auto executor = runtime::without_strand(co_await boost::asio::this_coro::executor);
    runtime::spawn(executor, ping::run_ping_supervisor(app, state, *generation, id, std::move(network)));
    co_return answer_from(Result<Json>(Json(std::move(id))));
}

boost::asio::awaitable<Answer> ping_start_command(shell::AppHandle& app, const Request& request) {
    co_return co_await ping_start(app, request, ping::real_ping_network());
}

}  // namespace quorvel::commands
