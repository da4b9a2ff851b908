// Commands over the task slots.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/request.hpp"
#include "shell/app_handle.hpp"

namespace quorvel::commands {

/// "stop_task" {kind}: stops the task of that kind; null, or
/// "unknown task kind: {kind}".
boost::asio::awaitable<Answer> stop_task_command(shell::AppHandle& app, const Request& request);

}  // namespace quorvel::commands
