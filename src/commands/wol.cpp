#include "commands/wol.hpp"

#include "base/answer.hpp"
#include "base/decode.hpp"
#include "services/wol/wol.hpp"

namespace quorvel::commands {

Answer wake_on_lan_command(shell::AppHandle& /*app*/, const Request& request) {
    auto args = decode_arg<wol::WolArgs>(request, "args");
    if (!args) return Answer::failure(args.error());
    return answer_from(wol::wake_on_lan(*args));
}

}  // namespace quorvel::commands
