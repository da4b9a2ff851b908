#include "commands/tasks.hpp"

#include "base/decode.hpp"
#include "base/answer.hpp"
#include "state/app_state.hpp"

namespace quorvel::commands {

boost::asio::awaitable<Answer> stop_task_command(shell::AppHandle& app, const Request& request) {
    const auto state = app.state<AppState>();
    if (!state) co_return app_state_missing(request);
    auto kind = decode_arg<std::string>(request, "kind");
    if (!kind) co_return Answer::failure(kind.error());
    co_return answer_from(stop_task(*state, *kind));
}

}  // namespace quorvel::commands

