// "ping_start": checks the monitor's arguments, claims the ping slot, stores
// the configuration and starts the supervisor, answering the task id at
// once; the monitor reports through events until it is stopped. Beside it
// the user's ping target list: "set_ping_targets" and "note_ping_targets".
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

/// "set_ping_targets" {targets}: stores ping::normalise_ping_targets(targets) as the
/// list and as the ping monitor's targets, wakes the task waiters and asks
/// for a session save; null.
[[nodiscard]] Answer set_ping_targets_command(shell::AppHandle& app, const Request& request);
/// "note_ping_targets" {targets}: records the texts unchanged as recent ping
/// targets (which asks for a save); null.
[[nodiscard]] Answer note_ping_targets_command(shell::AppHandle& app, const Request& request);
}  // namespace quorvel::commands
