#include "services/snmp_poll/snmp_poll.hpp"

#include <algorithm>
#include <utility>

#include "base/clock.hpp"
#include "state/task_run.hpp"

namespace quorvel::snmp_poll {

SnmpPollPlan snmp_poll_plan(const SnmpStartArgs& args) {
    return SnmpPollPlan{
        .host = args.host,
        .community = args.community,
        .oids = snmp::effective_oids(args.oids),
        .interval = std::chrono::seconds(std::max(args.interval_secs, min_snmp_interval_secs)),
    };
}

Json snmp_error_payload(std::string_view task_id, std::string_view host, std::string_view message) {
    Json payload = Json::object();
    payload["taskId"] = std::string(task_id);
    payload["host"] = std::string(host);
    payload["message"] = std::string(message);
    return payload;
}

SnmpDevice offline_device(const std::vector<SnmpDevice>& devices, const std::string& host, std::uint64_t now) {
    const auto known = std::find_if(devices.begin(), devices.end(),
                                    [&](const SnmpDevice& device) { return device.host == host; });
    if (known == devices.end()) return SnmpDevice{.host = host, .sys_name = std::nullopt, .last_seen = now, .online = false};
    return SnmpDevice{.host = host, .sys_name = known->sys_name, .last_seen = known->last_seen, .online = false};
}

boost::asio::awaitable<void> run_snmp_poll(std::shared_ptr<AppState> state, shell::AppHandle& app,
                                           std::uint64_t generation, std::string task_id, SnmpPollPlan plan,
                                           snmp::SnmpExchange exchange) {
    TaskRun run(app, state, TaskKind::Snmp, generation);
    while (run.active()) {
        // Once started, a cycle runs to its end even if a stop comes meanwhile.
        // Named first: GCC 12 mishandles the by-value arguments inside co_await.
        auto exchanging = exchange(plan.host, plan.community, plan.oids);
        auto result = co_await std::move(exchanging);
        if (!result) {
            snmp::upsert_snmp_device(*state, offline_device(snmp_devices_snapshot(*state), plan.host, now_unix_secs()));
            run.emit(snmp_error_event, snmp_error_payload(task_id, plan.host, result.error()));
        } else {
            SnmpUpdate update{
                .host = plan.host,
                .sys_name = snmp::find_sys_name(*result),
                .entries = std::move(*result),
                .timestamp = now_unix_secs(),
                .task_id = task_id,
            };
            snmp::upsert_snmp_device(
                *state,
                SnmpDevice{
                    .host = plan.host, .sys_name = update.sys_name, .last_seen = update.timestamp, .online = true});
            run.emit(snmp_update_event, update);
        }
        if (!run.active()) break;
        co_await run.sleep(plan.interval);
    }
    run.finish();
}

}  // namespace quorvel::snmp_poll
