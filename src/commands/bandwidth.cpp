#include "commands/bandwidth.hpp"

#include "base/answer.hpp"
#include "base/decode.hpp"
#include "services/bandwidth/bandwidth.hpp"

namespace quorvel::commands {

boost::asio::awaitable<Answer> bandwidth_test_command(shell::AppHandle& /*app*/, const Request& request) {
    auto args = decode_arg<bandwidth::BandwidthArgs>(request, "args");
    if (!args) co_return Answer::failure(args.error());
    auto result = co_await bandwidth::bandwidth_test(std::move(*args));
    if (!result) co_return Answer::failure(result.error());
    co_return answer_from(Result<OrderedJson>(encode_value(*result)));
}

}  // namespace quorvel::commands
