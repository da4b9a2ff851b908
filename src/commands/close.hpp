// "resolve_close": the answer to the close prompt.
#pragma once

#include "base/request.hpp"
#include "shell/app_handle.hpp"

namespace quorvel::commands {

/// "resolve_close" {action}: the answer to "app:close-prompt". Clears the
/// pending prompt, then "quit" exits with code 0, "tray" hides the window
/// "main" (null when there is none; the shell's text when hiding fails), and
/// anything else does nothing more; null.
[[nodiscard]] Answer resolve_close_command(shell::AppHandle& app, const Request& request);

}  // namespace quorvel::commands
