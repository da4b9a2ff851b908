#include "commands/topology.hpp"

#include "base/answer.hpp"
#include "services/network/route.hpp"
#include "state/app_state.hpp"

namespace quorvel::commands {

Answer get_topology_command(shell::AppHandle& app, const Request& request) {
    return get_topology_with_route_table(app, request, std::filesystem::path(network::proc_net_route_path));
}

Answer get_topology_with_route_table(shell::AppHandle& app, const Request& request,
                                     const std::filesystem::path& route_table) {
    const auto state = app.state<AppState>();
    if (!state) return app_state_missing(request);
    const std::vector<HostRecord> hosts = snapshot_scan_hosts(*state);
    const probe::Topology graph = probe::build_topology(hosts, network::read_default_route(route_table));
    return answer_from(Result<OrderedJson>(encode_value(graph)));
}

}  // namespace quorvel::commands
