// The one shape of a task-starting command: decode the arguments, run the
// checks that come before the slot, claim the slot, start the task and answer
// its id at once. The task reports through events from then on; it may emit
// before the answer is out, and the page holds such events until it knows
// the id.
//
// The task runs on the runtime the command itself runs on (the dispatcher's,
// or a test's own), on a strand of its own: never on a runtime the caller
// did not choose, so a test that owns its runtime also owns every task its
// commands start.
//
// A start command returns start_task's awaitable instead of awaiting it:
// GCC 12 destroys a temporary built inside a co_await expression twice (a
// lambda's captures, a std::function, a network seam), and a plain function
// that hands the awaitable on has no co_await to get wrong.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/answer.hpp"
#include "base/decode.hpp"
#include "base/request.hpp"
#include "base/result.hpp"
#include "runtime/spawn.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"
#include "state/task_slot.hpp"

namespace quorvel::commands {

/// Every start command takes its arguments under this key.
inline constexpr std::string_view task_args_key = "args";

/// The claim a started task gets: the shared state and its slot generation.
struct TaskClaim {
    std::shared_ptr<AppState> state;
    std::uint64_t generation = 0;
};

/// No checks before the slot.
struct NoPreCheck {
    template <typename Args>
    Result<void> operator()(const Args& /*args*/) const {
        return {};
    }
};

/// Decodes `Args` under "args"; `check(args)` → Result<void> refuses before
/// the slot is claimed (an empty target is refused even while a run goes
/// on); then claims the slot of `kind` and calls `launch(std::move(args),
/// claim)` → awaitable<void>, which stores what the start stores and builds
/// the task; spawns it and answers the id. `check` and `launch` are held by
/// value: pass what they need by value, never a reference to the caller's
/// locals.
template <typename Args, typename Check, typename Launch>
boost::asio::awaitable<Answer> start_task(shell::AppHandle& app, const Request& request, TaskKind kind, Check check,
                                          Launch launch) {
    const auto state = app.state<AppState>();
    if (!state) co_return app_state_missing(request);
    auto args = decode_arg<Args>(request, task_args_key);
    if (!args) co_return Answer::failure(args.error());
    if (const auto checked = check(*args); !checked) co_return Answer::failure(checked.error());

    const auto generation = try_start(state->slot(kind), state->task_notify, task_kind_info(kind).busy_text);
    if (!generation) co_return Answer::failure(generation.error());
    auto task = launch(std::move(*args), TaskClaim{state, *generation});
    runtime::spawn(runtime::without_strand(co_await boost::asio::this_coro::executor), std::move(task));
    co_return answer_from(Result<Json>(Json(task_id(kind, *generation))));
}

}  // namespace quorvel::commands
