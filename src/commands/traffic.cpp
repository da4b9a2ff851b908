#include "commands/traffic.hpp"

#include <memory>
#include <string>
#include <utility>

#include "commands/answers.hpp"
#include "commands/start_task.hpp"

namespace quorvel::commands {

boost::asio::awaitable<Answer> traffic_start(shell::AppHandle& app, const Request& request,
                                             traffic::TrafficMonitorOptions options) {
    return start_task<traffic::TrafficStartArgs>(
        app, request, TaskKind::Traffic, NoPreCheck{},
        [&app, options = std::move(options)](traffic::TrafficStartArgs args, TaskClaim claim) mutable {
            claim.state->traffic_interface.replace(args.interface);
            return traffic::run_traffic_monitor(app, std::move(claim.state), claim.generation,
                                                std::move(args.interface), args.interval_secs, std::move(options));
        });
}

boost::asio::awaitable<Answer> traffic_start_command(shell::AppHandle& app, const Request& request) {
    return traffic_start(app, request,
                         traffic::TrafficMonitorOptions{.stats = std::make_shared<traffic::SysfsInterfaceStats>()});
}

Answer list_interfaces_command(shell::AppHandle& /*app*/, const Request& /*request*/) {
    return value_answer(traffic::list_interface_names());
}

}  // namespace quorvel::commands
