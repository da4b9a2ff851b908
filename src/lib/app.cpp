#include "lib/app.hpp"

#include <sodium.h>

namespace quorvel {

Result<SecretKey> random_secret_key() {
    if (sodium_init() < 0) return make_error("failed to initialise the random source");
    SecretKey key{};
    randombytes_buf(key.data(), key.size());
    return key;
}

Result<void> setup_app(shell::AppHandle& app, const std::shared_ptr<AppState>& state, const SetupEnv& env) {
    static_cast<void>(state);
    // 1. Store key: loaded or created from "secret.key" (comes with the
    //    secret store; until then this run's random key serves).
    // 2. Session restore from "session.json" (comes with session persistence).
    // 3. Save channel and the "quorvel-persist" thread (comes with session
    //    persistence); until then persist_tx stays empty and saves go nowhere.
    // 4. Migration of legacy stored communities (comes with the secret store).

    // 5. Window icon. Without one there is no tray either.
    if (!env.default_window_icon) return {};
    if (shell::Window* window = app.window(main_window_label)) {
        static_cast<void>(window->set_icon(*env.default_window_icon));  // a failure here is harmless
    }

    // 6. Tray.
    if (env.build_tray) {
        if (auto tray = env.build_tray(); !tray) return tray;
    }
    return {};
}

void flush_session_at_exit(AppState& state, std::chrono::steady_clock::duration ack_timeout) {
    auto sender = state.persist_tx.snapshot();
    if (!sender) return;
    auto [ack_tx, ack_rx] = runtime::make_oneshot<SaveAck>();
    if (!sender->send(SaveRequest::flush(std::move(ack_tx)))) return;
    // Whether the acknowledgement comes or the time runs out, the exit goes on.
    static_cast<void>(ack_rx.recv_until(std::chrono::steady_clock::now() + ack_timeout));
}

}  // namespace quorvel
