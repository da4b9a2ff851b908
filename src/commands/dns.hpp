// "dns_query": one DNS question, answered with its records as text.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "base/request.hpp"
#include "shell/app_handle.hpp"

namespace quorvel::commands {

/// "dns_query" {args: DnsQueryArgs}: DnsQueryResult, or the first error of
/// the record type, the server or the lookup.
boost::asio::awaitable<Answer> dns_query_command(shell::AppHandle& app, const Request& request);

}  // namespace quorvel::commands
