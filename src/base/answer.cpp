#include "base/answer.hpp"

namespace quorvel {

Answer answer_from(const Result<void>& result) {
    if (!result) return Answer::failure(result.error());
    return Answer::success("null");
}

Answer answer_from(const Result<OrderedJson>& result) {
    if (!result) return Answer::failure(result.error());
    return Answer::success(to_json_text(*result));
}

Answer answer_from(const Result<Json>& result) {
    if (!result) return Answer::failure(result.error());
    return Answer::success(to_json_text(*result));
}

std::string state_not_managed_text(std::string_view field, std::string_view command) {
    return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) +
           "`. You must call `.manage()` before using this command";
}

Answer app_state_missing(const Request& request) {
    // The field the commands' shared state is registered under.
    constexpr std::string_view app_state_field = "state";
    return Answer::failure(state_not_managed_text(app_state_field, request.name));
}

}  // namespace quorvel
