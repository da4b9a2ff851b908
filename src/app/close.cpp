#include "app/close.hpp"

#include "config/config.hpp"
#include "app/app.hpp"
#include "base/json.hpp"

namespace quorvel {

shell::Window* main_window(shell::AppHandle& app) { return app.window(shell::main_window_label); }

void handle_close_requested(shell::AppHandle& app, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
    event.prevent_close();

    // An unreadable configuration asks: quitting or hiding on a guess would
    // surprise more than a question.
    const auto config = load_config(app);
    const std::string_view behavior = config ? std::string_view(config->close_behavior) : std::string_view();

    if (behavior == close_behavior_quit) {
        app.exit(0);
        return;
    }
    if (behavior == close_behavior_tray) {
        if (shell::Window* window = app.window(event.label)) static_cast<void>(send_to_tray(app, *window));
        return;
    }
    bool idle = false;
    if (!CLOSE_PROMPT_PENDING.compare_exchange_strong(idle, true)) return;  // a prompt is outstanding
    if (!app.emit_record(close_prompt_event, OrderedJson(nullptr))) {
        // Nobody was asked, so nobody will answer.
        CLOSE_PROMPT_PENDING.store(false);
    }
}

void clear_close_prompt() { CLOSE_PROMPT_PENDING.store(false); }

}  // namespace quorvel
