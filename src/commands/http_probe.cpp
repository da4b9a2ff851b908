#include "commands/http_probe.hpp"

#include "base/answer.hpp"
#include "base/decode.hpp"
#include "services/http_probe/http_probe.hpp"

namespace quorvel::commands {

boost::asio::awaitable<Answer> http_probe_command(shell::AppHandle& /*app*/, const Request& request) {
    auto args = decode_arg<http_probe::HttpProbeArgs>(request, "args");
    if (!args) co_return Answer::failure(args.error());
    auto result = co_await http_probe::http_probe(std::move(*args));
    if (!result) co_return Answer::failure(result.error());
    co_return answer_from(Result<OrderedJson>(encode_value(*result)));
}

}  // namespace quorvel::commands
