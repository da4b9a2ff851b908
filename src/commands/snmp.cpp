#include "commands/snmp.hpp"

#include <string>
#include <utility>

#include "base/answer.hpp"
#include "base/clock.hpp"
#include "base/decode.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "services/snmp_poll/snmp_poll.hpp"
#include "state/app_state.hpp"
#include "state/task_slot.hpp"

namespace quorvel::commands {

namespace {

constexpr std::string_view args_key = "args";

}  // namespace

boost::asio::awaitable<Answer> snmp_get(shell::AppHandle& app, const Request& request, SnmpExchange exchange) {
    const auto state = app.state<AppState>();
    if (!state) co_return app_state_missing(request);
    auto args = decode_arg<SnmpGetArgs>(request, args_key);
    if (!args) co_return Answer::failure(args.error());

    auto entries = co_await exchange(args->host, args->community, effective_oids(args->oids));
    if (!entries) co_return Answer::failure(entries.error());

    // The untrimmed host keys both: " 10.0.0.5" and "10.0.0.5" are two
    // devices, as the user typed them.
    remember_snmp_community(*state, args->host, args->community);
    upsert_snmp_device(*state, SnmpDevice{.host = args->host,
                                          .sys_name = find_sys_name(*entries),
                                          .last_seen = now_unix_secs(),
                                          .online = true});
    co_return answer_from(Result<OrderedJson>(encode_value(*entries)));
}

boost::asio::awaitable<Answer> snmp_get_command(shell::AppHandle& app, const Request& request) {
    co_return co_await snmp_get(app, request, real_snmp_exchange());
}

boost::asio::awaitable<Answer> snmp_start(shell::AppHandle& app, const Request& request, SnmpExchange exchange,
                                          std::optional<std::chrono::steady_clock::duration> interval) {
    const auto state = app.state<AppState>();
    if (!state) co_return app_state_missing(request);
    auto args = decode_arg<SnmpStartArgs>(request, args_key);
    if (!args) co_return Answer::failure(args.error());

    const auto& kind = task_kind_info(TaskKind::Snmp);
    const auto generation = try_start(state->snmp_slot, state->task_notify, kind.busy_text);
    if (!generation) co_return Answer::failure(generation.error());
    auto id = task_id(TaskKind::Snmp, *generation);
    state->snmp_host.replace(args->host);
    // Remembered at once, whatever the cycles find later.
    remember_snmp_community(*state, args->host, args->community);

    auto plan = snmp_poll_plan(*args);
    if (interval) plan.interval = *interval;
    // The poller may emit before this answer is out; the page holds such
    // events until it knows the id.
    runtime::spawn(runtime::global_runtime().executor(),
                   run_snmp_poll(state, app, *generation, id, std::move(plan), std::move(exchange)));
    co_return answer_from(Result<Json>(Json(std::move(id))));
}

boost::asio::awaitable<Answer> snmp_start_command(shell::AppHandle& app, const Request& request) {
    co_return co_await snmp_start(app, request, real_snmp_exchange());
}

}  // namespace quorvel::commands
