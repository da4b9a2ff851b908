// "get_topology": the last scan's hosts drawn around the default gateway
// (the graph itself is built in services/probe/topology).
#pragma once

#include <filesystem>

#include "base/request.hpp"
#include "services/probe/topology.hpp"
#include "shell/app_handle.hpp"

namespace quorvel::commands {

/// "get_topology": build_topology of the stored scan hosts and the default
/// route of /proc/net/route; state_not_managed_text("state", name) when
/// AppState is not registered.
[[nodiscard]] Answer get_topology_command(shell::AppHandle& app, const Request& request);

/// get_topology_command with the routing table read from `route_table`.
[[nodiscard]] Answer get_topology_with_route_table(shell::AppHandle& app, const Request& request,
                                                   const std::filesystem::path& route_table);

}  // namespace quorvel::commands
