// The persistence thread "quorvel-persist": turns save requests into writes
// of session.json.
//
// A plain request opens a 400 ms window; requests that arrive inside it are
// absorbed and do not move its end, so a burst costs one write and a steady
// stream is written once a window rather than never. A flush writes at once
// (covering a pending window, which it closes) and then acknowledges. When
// every sender is gone the thread ends, writing a pending window first so a
// change posted just before is not lost. Requests that arrive during a write
// wait in the channel and open the next window.
//
// The loop reads its time and waits through a SaverClock, so the timing is
// tested with a scripted clock instead of real sleeps.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/result.hpp"
#include "runtime/channel.hpp"
#include "state/app_state.hpp"

namespace quorvel {

inline constexpr auto SESSION_SAVE_DEBOUNCE = std::chrono::milliseconds(400);
// At most 15 characters: the kernel's limit for a thread name.
inline constexpr const char* persist_thread_name = "quorvel-persist";

/// Writes the session; its result is ignored (the next request tries again).
using SessionWriter = std::function<Result<void>()>;

/// Time and waiting for the saver loop.
class SaverClock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~SaverClock() = default;
    [[nodiscard]] virtual time_point now() = 0;
    /// The next request, waiting until `deadline` at the latest, or without a
    /// limit when there is none.
    virtual runtime::RecvResult<SaveRequest> receive(runtime::Receiver<SaveRequest>& requests,
                                                     std::optional<time_point> deadline) = 0;
};

/// The monotonic clock and the channel's own waits.
class SteadySaverClock final : public SaverClock {
public:
    [[nodiscard]] time_point now() override;
    runtime::RecvResult<SaveRequest> receive(runtime::Receiver<SaveRequest>& requests,
                                             std::optional<time_point> deadline) override;
};

/// The body of the persistence thread; returns once every sender is gone.
void session_saver_loop(runtime::Receiver<SaveRequest> requests, const SessionWriter& write, SaverClock& clock);

/// Creates the save channel, puts its sender into `state->persist_tx`
/// (dropping a sender already there) and starts the detached thread
/// "quorvel-persist" that writes `session_file`. False when the thread could
/// not be started; save requests then go nowhere.
bool start_persistence_thread(std::shared_ptr<AppState> state, std::filesystem::path session_file);

}  // namespace quorvel
