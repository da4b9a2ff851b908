#include "commands/traceroute.hpp"

#include <string>
#include <utility>

#include "base/text.hpp"
#include "commands/start_task.hpp"

namespace quorvel::commands {

namespace {

// Before the busy test: a target of white space only is refused even while a
// trace runs.
Result<void> check_traceroute_args(const traceroute::TracerouteArgs& args) {
    if (trim_unicode_whitespace(args.target).empty()) return make_error(std::string(traceroute::empty_target_text));
    return {};
}

}  // namespace

boost::asio::awaitable<Answer> traceroute_start(shell::AppHandle& app, const Request& request,
                                                traceroute::TracerouteNetwork network) {
    return start_task<traceroute::TracerouteArgs>(
        app, request, TaskKind::Traceroute, &check_traceroute_args,
        [&app, network = std::move(network)](traceroute::TracerouteArgs args, TaskClaim claim) mutable {
            claim.state->traceroute_target.replace(std::string(trim_unicode_whitespace(args.target)));
            return traceroute::run_traceroute(app, std::move(claim.state), claim.generation, std::move(args.target),
                                              args.max_hops, args.probes_per_hop, std::move(network));
        });
}

boost::asio::awaitable<Answer> traceroute_start_command(shell::AppHandle& app, const Request& request) {
    return traceroute_start(app, request, traceroute::real_traceroute_network());
}

}  // namespace quorvel::commands
