// The tray icon: the default window icon with the tooltip "Quorvel" and a
// two-item menu that brings the main window back or ends the program. It is
// built once at setup and never changed.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "shell/app_handle.hpp"

namespace quorvel {

inline constexpr std::string_view tray_tooltip = "Quorvel";
inline constexpr std::string_view tray_item_show = "show";
inline constexpr std::string_view tray_item_quit = "quit";

/// What build_tray hands the shell (the handlers below included).
[[nodiscard]] shell::TraySpec tray_spec(const shell::Icon& icon);

/// Creates the tray icon; the shell's error is returned as is.
Result<void> build_tray(shell::AppHandle& app, const shell::Icon& icon);

/// "show": the main window is shown, then focused (errors ignored; no
/// window, nothing). "quit": exit with 0. Any other id: nothing.
void handle_tray_menu_event(shell::AppHandle& app, std::string_view item_id);

/// A left-button click, released, acts as "show"; every other event is
/// ignored.
void handle_tray_icon_event(shell::AppHandle& app, const shell::TrayIconEvent& event);

}  // namespace quorvel
