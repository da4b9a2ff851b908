#include "commands/dns.hpp"

#include "base/answer.hpp"
#include "base/decode.hpp"
#include "services/dns/dns.hpp"

namespace quorvel::commands {

boost::asio::awaitable<Answer> dns_query_command(shell::AppHandle& /*app*/, const Request& request) {
    auto args = decode_arg<dns_query::DnsQueryArgs>(request, "args");
    if (!args) co_return Answer::failure(args.error());
    auto result = co_await dns_query::dns_query(std::move(*args));
    if (!result) co_return Answer::failure(result.error());
    co_return answer_from(Result<OrderedJson>(encode_value(*result)));
}

}  // namespace quorvel::commands
