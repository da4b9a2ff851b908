#include "commands/ping.hpp"

#include <string>
#include <utility>

#include "commands/answers.hpp"
#include "commands/start_task.hpp"

namespace quorvel::commands {

namespace {

constexpr std::string_view targets_key = "targets";

// Before the busy test: an empty list is refused even while a run goes on.
Result<void> check_ping_args(const ping::PingStartArgs& args) {
    if (!ping::has_any_target(args.targets)) return make_error(std::string(ping::no_targets_text));
    return {};
}

}  // namespace

boost::asio::awaitable<Answer> ping_start(shell::AppHandle& app, const Request& request, ping::PingNetwork network) {
    return start_task<ping::PingStartArgs>(
        app, request, TaskKind::Ping, &check_ping_args,
        [&app, network = std::move(network)](const ping::PingStartArgs& args, TaskClaim claim) mutable {
            auto& state = *claim.state;
            auto config = ping::start_config(ping::normalise_ping_targets(args.targets), args);
            const auto count = static_cast<std::uint32_t>(config.targets.size());  // at most ping::max_ping_targets
            state.ping_config.with([&](PingConfig& stored) {
                stored = std::move(config);
                state.ping_target_count.store(count);
            });
            // The recents take the targets as the page sent them.
            push_recent_ping_targets(state, args.targets);
            auto id = task_id(TaskKind::Ping, claim.generation);
            return ping::run_ping_supervisor(app, std::move(claim.state), claim.generation, std::move(id),
                                             std::move(network));
        });
}

boost::asio::awaitable<Answer> ping_start_command(shell::AppHandle& app, const Request& request) {
    return ping_start(app, request, ping::real_ping_network());
}

Answer set_ping_targets_command(shell::AppHandle& app, const Request& request) {
    const auto state = app.state<AppState>();
    if (!state) return app_state_missing(request);
    const auto targets = decode_arg<std::vector<std::string>>(request, targets_key);
    if (!targets) return Answer::failure(targets.error());

    auto list = ping::normalise_ping_targets(*targets);
    const auto count = static_cast<std::uint32_t>(list.size());  // at most ping::max_ping_targets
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

}  // namespace quorvel::commands
