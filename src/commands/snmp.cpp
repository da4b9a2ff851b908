#include "commands/snmp.hpp"

#include <string>
#include <utility>

#include "base/answer.hpp"
#include "base/clock.hpp"
#include "base/decode.hpp"
#include "commands/answers.hpp"
#include "commands/start_task.hpp"
#include "services/secret/secret.hpp"
#include "services/snmp_poll/snmp_poll.hpp"
#include "state/app_state.hpp"
#include "state/task_slot.hpp"

namespace quorvel::commands {

namespace {

constexpr std::string_view host_key = "host";

}  // namespace

boost::asio::awaitable<Answer> snmp_get(shell::AppHandle& app, const Request& request, snmp::SnmpExchange exchange) {
    const auto state = app.state<AppState>();
    if (!state) co_return app_state_missing(request);
    auto args = decode_arg<snmp::SnmpGetArgs>(request, task_args_key);
    if (!args) co_return Answer::failure(args.error());

    // Named first: GCC 12 mishandles the by-value arguments inside co_await.
    auto exchanging = exchange(args->host, args->community, snmp::effective_oids(args->oids));
    auto entries = co_await std::move(exchanging);
    if (!entries) co_return Answer::failure(entries.error());

    // The untrimmed host keys both: " 10.0.0.5" and "10.0.0.5" are two
    // devices, as the user typed them.
    snmp::remember_snmp_community(*state, args->host, args->community);
    snmp::upsert_snmp_device(*state, SnmpDevice{.host = args->host,
                                                .sys_name = snmp::find_sys_name(*entries),
                                                .last_seen = now_unix_secs(),
                                                .online = true});
    co_return answer_from(Result<OrderedJson>(encode_value(*entries)));
}

boost::asio::awaitable<Answer> snmp_get_command(shell::AppHandle& app, const Request& request) {
    return snmp_get(app, request, snmp::real_snmp_exchange());
}

boost::asio::awaitable<Answer> snmp_start(shell::AppHandle& app, const Request& request, snmp::SnmpExchange exchange,
                                          std::optional<std::chrono::steady_clock::duration> interval) {
    return start_task<snmp_poll::SnmpStartArgs>(
        app, request, TaskKind::Snmp, NoPreCheck{},
        [&app, exchange = std::move(exchange), interval](const snmp_poll::SnmpStartArgs& args,
                                                         TaskClaim claim) mutable {
            claim.state->snmp_host.replace(args.host);
            // Remembered at once, whatever the cycles find later.
            snmp::remember_snmp_community(*claim.state, args.host, args.community);
            auto plan = snmp_poll::snmp_poll_plan(args);
            if (interval) plan.interval = *interval;
            auto id = task_id(TaskKind::Snmp, claim.generation);
            return snmp_poll::run_snmp_poll(std::move(claim.state), app, claim.generation, std::move(id),
                                            std::move(plan), std::move(exchange));
        });
}

boost::asio::awaitable<Answer> snmp_start_command(shell::AppHandle& app, const Request& request) {
    return snmp_start(app, request, snmp::real_snmp_exchange());
}

Answer get_snmp_devices_command(shell::AppHandle& app, const Request& request) {
    const auto state = app.state<AppState>();
    if (!state) return app_state_missing(request);
    return value_answer(snmp_devices_snapshot(*state));
}

Answer get_snmp_community_command(shell::AppHandle& app, const Request& request) {
    const auto state = app.state<AppState>();
    if (!state) return app_state_missing(request);
    const auto host = decode_arg<std::string>(request, host_key);
    if (!host) return Answer::failure(host.error());

    // Copied out first: the two locks are never held together.
    const auto stored = state->snmp_communities.with(
        [&](const std::unordered_map<std::string, std::string>& communities) -> std::optional<std::string> {
            return snmp::find_snmp_community(communities, *host);
        });
    if (!stored) return null_answer();
    const std::string plain =
        state->secret_key.with([&](const SecretKey& key) { return secret::decode_stored_secret(key, *stored); });
    // A value that no longer decodes reads as the empty text.
    if (plain.empty()) return null_answer();
    return value_answer(plain);
}

}  // namespace quorvel::commands
