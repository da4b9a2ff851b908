// Setup and shutdown of the program, apart from the desktop shell so that
// both run in tests against a fake shell.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/result.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"

namespace quorvel {

/// How long the exit waits for the persistence thread's acknowledgement.
inline constexpr auto SHUTDOWN_ACK_TIMEOUT = std::chrono::seconds(3);

struct SetupEnv {
    std::optional<shell::Icon> default_window_icon;
    // Builds the tray icon and its menu; its error stops the program.
    std::function<Result<void>()> build_tray;
};

/// Prepares the persistent side once the loop runs (the window `main`
/// exists): store key, session restore, persistence thread, migration of
/// stored communities, window icon, tray. Only the tray can fail.
Result<void> setup_app(shell::AppHandle& app, const std::shared_ptr<AppState>& state, const SetupEnv& env);

/// At exit: asks the persistence thread for a flush and waits for its
/// acknowledgement until `ack_timeout` has passed.
void flush_session_at_exit(AppState& state, std::chrono::steady_clock::duration ack_timeout = SHUTDOWN_ACK_TIMEOUT);

/// Fills a fresh store key from the operating system's random source.
Result<SecretKey> random_secret_key();

}  // namespace quorvel
