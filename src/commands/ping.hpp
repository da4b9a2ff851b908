// "ping_start": checks the monitor's arguments, claims the ping slot, stores
// the configuration and starts the supervisor, answering the task id at
// once; the monitor reports through events until it is stopped.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/request.hpp"
#include "services/ping/ping.hpp"
#include "shell/app_handle.hpp"

namespace quorvel::commands {

/// "ping_start" {args}: "ping-{generation}", or "no targets" (checked before
/// the slot), or "ping already running".
boost::asio::awaitable<Answer> ping_start_command(shell::AppHandle& app, const Request& request);

/// As above over `network` (tests pass a fake one).
boost::asio::awaitable<Answer> ping_start(shell::AppHandle& app, const Request& request, ping::PingNetwork network);

}  // namespace quorvel::commands
