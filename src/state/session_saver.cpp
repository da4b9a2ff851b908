#include "state/session_saver.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

#include "state/session.hpp"

namespace quorvel {

namespace {

using runtime::RecvStatus;

void write_now(const SessionWriter& write) {
    static_cast<void>(write());  // a failure is silent; the next request tries again
}

void write_and_acknowledge(const SessionWriter& write, SaveRequest& flush) {
    write_now(write);
    // The flusher may have stopped waiting; then nobody needs the answer.
    static_cast<void>(flush.flush_ack->send(SaveAck{}));
}

// One debounce window, opened by a plain request, ending at `deadline`.
// Answers false when the channel closed during the window.
bool finish_window(runtime::Receiver<SaveRequest>& requests, const SessionWriter& write, SaverClock& clock,
                   SaverClock::time_point deadline) {
    for (;;) {
        if (clock.now() >= deadline) {
            write_now(write);
            return true;
        }
        auto next = clock.receive(requests, deadline);
        switch (next.status) {
            case RecvStatus::Received:
                // A plain request is covered by the pending write; the
                // deadline stays where the window's first request put it.
                if (next.value->is_flush()) {
                    write_and_acknowledge(write, *next.value);
                    return true;
                }
                break;
            case RecvStatus::Timeout:
                write_now(write);
                return true;
            case RecvStatus::Closed:
                write_now(write);
                return false;
        }
    }
}

}  // namespace

SaverClock::time_point SteadySaverClock::now() { return std::chrono::steady_clock::now(); }

runtime::RecvResult<SaveRequest> SteadySaverClock::receive(runtime::Receiver<SaveRequest>& requests,
                                                           std::optional<time_point> deadline) {
    if (deadline) return requests.recv_until(*deadline);
    auto value = requests.recv();
    if (!value) return {RecvStatus::Closed, std::nullopt};
    return {RecvStatus::Received, std::move(value)};
}

void session_saver_loop(runtime::Receiver<SaveRequest> requests, const SessionWriter& write, SaverClock& clock) {
    for (;;) {
        auto next = clock.receive(requests, std::nullopt);
        if (next.status == RecvStatus::Closed) return;
        if (!next.value) continue;
        if (next.value->is_flush()) {
            write_and_acknowledge(write, *next.value);
            continue;
        }
        if (!finish_window(requests, write, clock, clock.now() + SESSION_SAVE_DEBOUNCE)) return;
    }
}

bool start_persistence_thread(std::shared_ptr<AppState> state, std::filesystem::path session_file) {
    auto [sender, receiver] = runtime::make_channel<SaveRequest>();
    state->persist_tx.replace(std::move(sender));
    try {
        // The thread keeps the state alive and, through persist_tx, its own
        // channel open: it lives as long as the process unless the sender is
        // taken out of the state.
        std::thread thread([requests = std::move(receiver), state, file = std::move(session_file)]() mutable {
            SteadySaverClock clock;
            const SessionWriter write = [&] { return write_session(file, *state); };
            session_saver_loop(std::move(requests), write, clock);
        });
        // Named before it is let go, so the name is there as soon as this returns.
        static_cast<void>(pthread_setname_np(thread.native_handle(), persist_thread_name));
        thread.detach();
    } catch (const std::system_error&) {
        // No thread: its receiver went with the failed start, so every send
        // on the stored sender fails and the session is never written.
        return false;
    }
    return true;
}

}  // namespace quorvel
