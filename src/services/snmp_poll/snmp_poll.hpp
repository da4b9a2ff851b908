// SNMP polling: the task that reads the same OIDs from one agent at a fixed
// interval until it is stopped, keeping the host's device record online or
// offline and reporting each cycle as "snmp:update" or "snmp:error".
//
// The loop is one coroutine: a cycle's exchange, its record and its event,
// then the activity check and the cancellable sleep, and last "snmp:done".
// Every event is emitted from that one coroutine in that order, so nothing
// can follow the done event, whenever a stop arrives. A stop during an
// exchange does not interrupt it (the blocking socket waits out its timeout);
// that cycle's event still comes, then done.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "base/limits.hpp"
#include "base/record.hpp"
#include "services/snmp/snmp.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"

namespace quorvel::snmp_poll {

inline constexpr std::uint32_t default_snmp_interval_secs = 30;
inline constexpr std::uint32_t min_snmp_interval_secs = limits::min_snmp_interval_secs;

inline constexpr std::string_view snmp_update_event = "snmp:update";
inline constexpr std::string_view snmp_error_event = "snmp:error";
inline constexpr std::string_view snmp_done_event = task_kind_info(TaskKind::Snmp).done_event;

/// The arguments of "snmp_start", under the key "args".
struct SnmpStartArgs {
    std::string host;
    std::string community;
    std::uint32_t interval_secs = default_snmp_interval_secs;  // below 5 counts as 5
    std::vector<std::string> oids;                              // empty: DEFAULT_SNMP_OIDS

    friend bool operator==(const SnmpStartArgs&, const SnmpStartArgs&) = default;
};

}  // namespace quorvel::snmp_poll

namespace quorvel {

template <>
struct RecordTraits<snmp_poll::SnmpStartArgs> {
    static constexpr std::string_view name = "SnmpStartArgs";
    static constexpr auto fields = std::tuple{
        field("host", &snmp_poll::SnmpStartArgs::host),
        field("community", &snmp_poll::SnmpStartArgs::community),
        field("intervalSecs", &snmp_poll::SnmpStartArgs::interval_secs,
              defaults_to(snmp_poll::default_snmp_interval_secs)),
        field("oids", &snmp_poll::SnmpStartArgs::oids, defaults_from(&snmp::no_oids)),
    };
};

}  // namespace quorvel

namespace quorvel::snmp_poll {

/// What a poller does, fixed at its start.
struct SnmpPollPlan {
    std::string host;
    std::string community;
    std::vector<std::string> oids;
    std::chrono::steady_clock::duration interval{};

    friend bool operator==(const SnmpPollPlan&, const SnmpPollPlan&) = default;
};

/// The interval raised to at least 5 seconds and the OIDs defaulted.
[[nodiscard]] SnmpPollPlan snmp_poll_plan(const SnmpStartArgs& args);

/// The payload of "snmp:update", a record: keys in this order.
struct SnmpUpdate {
    std::string host;
    std::optional<std::string> sys_name;
    std::vector<snmp::SnmpEntry> entries;
    std::uint64_t timestamp = 0;  // Unix seconds
    std::string task_id;
};

}  // namespace quorvel::snmp_poll

namespace quorvel {

template <>
struct RecordTraits<snmp_poll::SnmpUpdate> {
    static constexpr std::string_view name = "SnmpUpdate";
    static constexpr auto fields = std::tuple{
        field("host", &snmp_poll::SnmpUpdate::host),       field("sysName", &snmp_poll::SnmpUpdate::sys_name),
        field("entries", &snmp_poll::SnmpUpdate::entries), field("timestamp", &snmp_poll::SnmpUpdate::timestamp),
        field("taskId", &snmp_poll::SnmpUpdate::task_id),
    };
};

}  // namespace quorvel

namespace quorvel::snmp_poll {

[[nodiscard]] Json snmp_error_payload(std::string_view task_id, std::string_view host, std::string_view message);

/// The record a failed cycle leaves: the host's last sysName and lastSeen
/// when it has a record, else no name and `now`; offline either way.
[[nodiscard]] SnmpDevice offline_device(const std::vector<SnmpDevice>& devices, const std::string& host,
                                        std::uint64_t now);

/// The poller's body; its end is "snmp:done".
boost::asio::awaitable<void> run_snmp_poll(std::shared_ptr<AppState> state, shell::AppHandle& app,
                                           std::uint64_t generation, std::string task_id, SnmpPollPlan plan,
                                           snmp::SnmpExchange exchange);

}  // namespace quorvel::snmp_poll
