// "probe_start": checks a scan's arguments, claims the probe slot and starts
// the scan task, answering its id at once; the scan reports through events.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/request.hpp"
#include "services/probe/probe.hpp"
#include "shell/app_handle.hpp"

namespace quorvel::commands {

/// "probe_start" {args}: "probe-{generation}", or the first error of the
/// arguments ("public_range" for a public address without allowPublic), or
/// "probe already running".
boost::asio::awaitable<Answer> probe_start_command(shell::AppHandle& app, const Request& request);

/// As above over `network` (tests pass a fake one).
boost::asio::awaitable<Answer> probe_start(shell::AppHandle& app, const Request& request, probe::ProbeNetwork network);

}  // namespace quorvel::commands
