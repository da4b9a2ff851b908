#include "commands/probe.hpp"

#include <utility>

#include "commands/start_task.hpp"

namespace quorvel::commands {

boost::asio::awaitable<Answer> probe_start(shell::AppHandle& app, const Request& request, probe::ProbeNetwork network) {
    return start_task<probe::ProbeStartArgs>(
        app, request, TaskKind::Probe, &probe::check_probe_args,
        [&app, network = std::move(network)](probe::ProbeStartArgs args, TaskClaim claim) mutable {
            auto id = task_id(TaskKind::Probe, claim.generation);
            return probe::run_probe(std::move(args), std::move(id), std::move(claim.state), app, claim.generation,
                                    std::move(network));
        });
}

boost::asio::awaitable<Answer> probe_start_command(shell::AppHandle& app, const Request& request) {
    return probe_start(app, request, probe::real_probe_network());
}

}  // namespace quorvel::commands
