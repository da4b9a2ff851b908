#include "app/app.hpp"

#include <sodium.h>

#include <iostream>

#include "services/secret/secret.hpp"
#include "state/session.hpp"
#include "state/session_saver.hpp"

namespace quorvel {

Result<SecretKey> random_secret_key() {
    if (sodium_init() < 0) return make_error("failed to initialise the random source");
    SecretKey key{};
    randombytes_buf(key.data(), key.size());
    return key;
}

Result<void> setup_app(shell::AppHandle& app, const std::shared_ptr<AppState>& state, const SetupEnv& env) {
    // 1. Store key. Any failure is silent: this run's random key then serves,
    //    and communities stored by earlier runs read as nothing.
    bool key_loaded = false;
    if (auto paths = app.paths()) {
        if (auto key = secret::load_or_create_secret_key(paths->data_dir)) {
            state->secret_key.replace(*key);
            key_loaded = true;
        }
    }

    // 2. Session restore (an unreadable file is an empty session) and
    // 3. the persistence thread; without a data directory neither happens and
    //    saves go nowhere.
    if (auto file = session_path(app)) {
        SessionRead read = load_session_file(*file);
        if (read.unreadable) {
            std::cerr << "[quorvel] " << file->string() << " could not be read (" << *read.unreadable
                      << "); starting with an empty session\n";
            state->keep_unreadable_session.store(true);
        }
        if (const std::size_t dropped = restore_session(*state, std::move(read.session)); dropped > 0) {
            std::cerr << "[quorvel] " << file->string() << " holds more hosts than a scan stores; kept the first "
                      << max_restored_hosts << " and dropped " << dropped << '\n';
        }
        static_cast<void>(start_persistence_thread(state, *file));
    }

    // 4. Communities still in a legacy or plain form are encrypted now.
    if (key_loaded && secret::migrate_stored_communities(*state)) notify_state_changed(*state);

    // 5. Window icon. Without one there is no tray either.
    if (!env.default_window_icon) return {};
    if (shell::Window* window = app.window(shell::main_window_label)) {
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
