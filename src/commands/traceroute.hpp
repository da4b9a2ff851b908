// "traceroute_start": claims the traceroute slot and starts the trace,
// answering its id at once; the trace reports through events.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/request.hpp"
#include "services/traceroute/traceroute.hpp"
#include "shell/app_handle.hpp"

namespace quorvel::commands {

/// "traceroute_start" {args}: "trace-{generation}", or "empty target" (a
/// target of white space only, tested before the slot), or "traceroute
/// already running".
boost::asio::awaitable<Answer> traceroute_start_command(shell::AppHandle& app, const Request& request);

/// As above over `network` (tests pass a fake one).
boost::asio::awaitable<Answer> traceroute_start(shell::AppHandle& app, const Request& request,
                                                traceroute::TracerouteNetwork network);

}  // namespace quorvel::commands
