// "http_probe": one timed HTTP request.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/request.hpp"
#include "shell/app_handle.hpp"

namespace quorvel::commands {

/// "http_probe" {args: HttpProbeArgs}: HttpProbeResult (an error status is
/// a result with ok false), or "empty url" or the HTTP client's error.
boost::asio::awaitable<Answer> http_probe_command(shell::AppHandle& app, const Request& request);

}  // namespace quorvel::commands
