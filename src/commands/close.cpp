#include "commands/close.hpp"

#include <string>
#include <string_view>

#include "base/decode.hpp"
#include "commands/answers.hpp"
#include "state/close_prompt.hpp"

namespace quorvel::commands {

namespace {

constexpr std::string_view action_key = "action";
constexpr std::string_view quit_action = "quit";
constexpr std::string_view tray_action = "tray";

}  // namespace

Answer resolve_close_command(shell::AppHandle& app, const Request& request) {
    const auto action = decode_arg<std::string>(request, action_key);
    if (!action) return Answer::failure(action.error());

    // Whatever the answer, the next close request may prompt again.
    CLOSE_PROMPT_PENDING.exchange(false);
    if (*action == quit_action) {
        app.exit(0);
        return null_answer();
    }
    if (*action == tray_action) {
        shell::Window* window = app.window(shell::main_window_label);
        if (window == nullptr) return null_answer();
        return answer_from(send_to_tray(app, *window));
    }
    return null_answer();
}

}  // namespace quorvel::commands
