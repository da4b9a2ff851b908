// "snmp_get" reads OIDs from an agent once; "snmp_start" starts the poller and
// answers its task id at once, the poller reporting through events; the
// devices seen and their stored communities.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/request.hpp"
#include "services/snmp/snmp.hpp"
#include "shell/app_handle.hpp"

namespace quorvel::commands {

/// "snmp_get" {args}: the list of entries, or the exchange's error. A
/// success remembers the community and records the device online.
boost::asio::awaitable<Answer> snmp_get_command(shell::AppHandle& app, const Request& request);

/// As above over `exchange` (tests pass a fake one).
boost::asio::awaitable<Answer> snmp_get(shell::AppHandle& app, const Request& request, snmp::SnmpExchange exchange);

/// "snmp_start" {args}: "snmp-{generation}", or "snmp poll already running".
boost::asio::awaitable<Answer> snmp_start_command(shell::AppHandle& app, const Request& request);

/// As above over `exchange`; `interval` in place of the arguments' one when
/// given (tests poll in milliseconds).
boost::asio::awaitable<Answer> snmp_start(shell::AppHandle& app, const Request& request, snmp::SnmpExchange exchange,
                                          std::optional<std::chrono::steady_clock::duration> interval = {});

/// "get_snmp_devices": the SNMP devices, in stored order.
[[nodiscard]] Answer get_snmp_devices_command(shell::AppHandle& app, const Request& request);
/// "get_snmp_community" {host}: the stored community in clear text, or null
/// (not stored under exactly that host, or it no longer decodes).
[[nodiscard]] Answer get_snmp_community_command(shell::AppHandle& app, const Request& request);
}  // namespace quorvel::commands
