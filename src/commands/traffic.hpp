// "traffic_start": claims the traffic slot and starts the monitor, answering
// its id at once; the samples arrive as events. "list_interfaces_cmd": the
// interfaces it can watch.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/request.hpp"
#include "services/traffic/traffic.hpp"
#include "shell/app_handle.hpp"

namespace quorvel::commands {

/// "traffic_start" {args}: "traffic-{generation}" or "traffic already
/// running". Any interface text and any interval are taken.
boost::asio::awaitable<Answer> traffic_start_command(shell::AppHandle& app, const Request& request);

/// As above with the monitor's counters and timing from `options` (tests
/// pass a fixture tree and a short second).
boost::asio::awaitable<Answer> traffic_start(shell::AppHandle& app, const Request& request,
                                             traffic::TrafficMonitorOptions options);

/// "list_interfaces_cmd": list_interface_names() of /sys/class/net.
[[nodiscard]] Answer list_interfaces_command(shell::AppHandle& app, const Request& request);

}  // namespace quorvel::commands
