#include "commands/config.hpp"

#include "config/config.hpp"
#include "base/decode.hpp"
#include "base/answer.hpp"

namespace quorvel {

namespace {

constexpr std::string_view config_key = "config";

}  // namespace

Answer get_config_command(shell::AppHandle& app, const Request& /*request*/) {
    auto config = load_config(app);
    if (!config) return Answer::failure(config.error());
    return answer_from(Result<OrderedJson>(encode_record(*config)));
}

Answer save_config_command(shell::AppHandle& app, const Request& request) {
    auto config = decode_arg<AppConfig>(request, config_key);
    if (!config) return Answer::failure(config.error());
    normalise_config(*config);
    return answer_from(store_config(app, *config));
}

}  // namespace quorvel
