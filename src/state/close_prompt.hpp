// The one close prompt that may be outstanding, and where a window goes when
// the user sends it to the tray.
#pragma once

#include <atomic>
#include <string_view>

#include "base/result.hpp"
#include "shell/app_handle.hpp"

namespace quorvel {

/// True while "app:close-prompt" has been sent and not yet answered by
/// "resolve_close". Set by the close handler with a compare-and-swap, cleared
/// by "resolve_close", by a failed emission, and whenever the page that would
/// answer goes away (a reload or a dead web process).
// NOLINTNEXTLINE(readability-identifier-naming): the name the close protocol knows it by
inline std::atomic<bool> CLOSE_PROMPT_PENDING{false};

/// Set once the user was told that no tray host runs (never cleared in a run,
/// so the notice comes once).
// NOLINTNEXTLINE(readability-identifier-naming): the name the close protocol knows it by
inline std::atomic<bool> TRAY_NOTICE_GIVEN{false};

/// Sent once per run, payload null, when "to the tray" had to minimise the
/// window to the task bar because no tray host runs.
inline constexpr std::string_view tray_missing_event = "app:tray-missing";

/// Where "to the tray" sends the window, and whether the user is told why.
enum class TrayAway { Hide, Iconify };
struct TrayDecision {
    TrayAway away = TrayAway::Hide;
    bool notice = false;
    friend bool operator==(const TrayDecision&, const TrayDecision&) = default;
};

/// Hidden while a tray host runs (its icon brings the window back). Without
/// one the tray icon has nowhere to show, and a hidden window could never be
/// brought back: it is minimised to the task bar instead, and the first time
/// in a run the user is told so.
[[nodiscard]] TrayDecision decide_tray_away(bool tray_host_running, bool notice_given);

/// Sends `window` to the tray by `decide_tray_away`, asking the shell whether
/// a tray host runs; emits `tray_missing_event` the first time it iconifies.
/// UI thread. Answers the window's own error.
Result<void> send_to_tray(shell::AppHandle& app, shell::Window& window);

}  // namespace quorvel
