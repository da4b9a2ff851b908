// "bandwidth_test": a timed download or upload against the user's endpoint.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/request.hpp"
#include "shell/app_handle.hpp"

namespace quorvel::commands {

/// "bandwidth_test" {args: BandwidthArgs}: BandwidthResult, or the first
/// error of the URL, the HTTP status or the HTTP client.
boost::asio::awaitable<Answer> bandwidth_test_command(shell::AppHandle& app, const Request& request);

}  // namespace quorvel::commands
