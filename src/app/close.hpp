// What closing the main window does: the window never closes by itself; the
// user's closeBehavior decides between quitting, hiding to the tray and
// asking the page (the "app:close-prompt" event, answered by "resolve_close").
//
// At most one prompt is outstanding: CLOSE_PROMPT_PENDING (lib/close_prompt)
// is set here with a compare-and-swap and cleared by "resolve_close", by a
// failed emission and by clear_close_prompt when the page that would answer
// goes away.
#pragma once

#include <string_view>

#include "state/close_prompt.hpp"
#include "shell/app_handle.hpp"

namespace quorvel {

inline constexpr std::string_view close_prompt_event = "app:close-prompt";
inline constexpr std::string_view close_behavior_quit = "quit";
inline constexpr std::string_view close_behavior_tray = "tray";

/// The window labelled "main", or null. UI thread.
[[nodiscard]] shell::Window* main_window(shell::AppHandle& app);

/// The window-event hook. Every close request is prevented, then answered by
/// closeBehavior read afresh from config.json: exactly "quit" exits with 0,
/// exactly "tray" sends the window that asked to the tray (`send_to_tray`:
/// hidden, or minimised when no tray host runs), anything else (and a
/// configuration that does not read) prompts the page once until answered.
void handle_close_requested(shell::AppHandle& app, shell::WindowEvent& event);

/// The page that would answer a prompt is gone: the next close may prompt.
void clear_close_prompt();

}  // namespace quorvel
