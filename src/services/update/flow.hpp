// The self-update's flow over its shared state: the feed check, a download
// attempt from start to commit, the offer and the discard of the cached
// package, and the install sequence. The commands decode their arguments
// and answer; everything in between lives here.
//
// An attempt: the status becomes Downloading with a new cancel signal (the
// status it replaced is set aside), the feed is asked again, the package is
// fetched while it is written to "package.bin.partial" and hashed, then the
// record is written and both files renamed into place; the status becomes
// Ready only if it still holds the attempt's own signal. A failed or
// cancelled attempt puts the set-aside status back under the same test, so
// an earlier attempt never overwrites a later one's status.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/asio/awaitable.hpp>

#include "base/record.hpp"
#include "base/result.hpp"
#include "services/update/pending.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"

namespace quorvel::update {

inline constexpr std::size_t MAX_ATTEMPT_ID_LEN = 128;
inline constexpr std::uint64_t PROGRESS_EMIT_BYTES = 0x40000;
inline constexpr std::string_view progress_event = "update-download-progress";

/// What "check_for_updates" answers.
struct UpdateCheckResult {
    std::string current_version;
    std::string latest_version;
    bool update_available = false;
    std::string release_notes;
    std::string release_url;
};

/// The payload of "update-download-progress".
struct DownloadProgress {
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    std::string attempt_id;
    std::string version;

    friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

/// The arguments of "download_update".
struct DownloadRequest {
    std::string latest_version;
    std::string attempt_id;
    std::optional<std::string> release_notes;
};

/// The shared state and the settings every step reads.
struct UpdateContext {
    std::shared_ptr<PendingUpdateState> pending;
    std::shared_ptr<UpdateConfig> config;
};

// ---------------------------------------------------------------- pure helpers

/// 1 to 128 bytes, no control character (below U+0020 or U+007F to U+009F).
[[nodiscard]] bool valid_attempt_id(std::string_view id);

/// The release page of a version: base, "/releases/tag/v", the normalised version.
[[nodiscard]] std::string release_tag_url(std::string_view base, std::string_view version);

/// When to emit progress: a change of the whole percent (or of knowing it),
/// or another PROGRESS_EMIT_BYTES received since the last event.
class ProgressThrottle {
public:
    /// Counts a piece; true when an event is due (then it counts as emitted).
    [[nodiscard]] bool add(std::size_t length, std::optional<std::uint64_t> total);
    [[nodiscard]] std::uint64_t downloaded() const { return m_downloaded; }

private:
    std::uint64_t m_downloaded = 0;
    std::uint64_t m_last_emitted = 0;
    std::optional<std::uint64_t> m_last_percent;
};

// ---------------------------------------------------------------- the flow

/// The context the shell holds, or nothing when it holds none.
[[nodiscard]] std::optional<UpdateContext> update_context(shell::AppHandle& app);

/// Whether this build takes updates at all: a usable key and feed.
[[nodiscard]] bool updates_supported(const UpdateConfig& config);

/// "check_for_updates": the feed within its timeout; no state changes.
[[nodiscard]] boost::asio::awaitable<Result<UpdateCheckResult>> check_for_updates(const UpdateConfig& config);

/// "download_update": one attempt, its progress emitted through `app`.
[[nodiscard]] boost::asio::awaitable<Result<DownloadedUpdate>> download_update(shell::AppHandle& app,
                                                                              UpdateContext context,
                                                                              DownloadRequest request);

/// "cancel_update_download": marks the running attempt's signal, if any.
void cancel_update_download(PendingUpdateState& pending);

/// "get_downloaded_update": the Ready package, or the cache loaded and
/// validated (an invalid one deleted, its reason on the standard error
/// stream), or nothing.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<DownloadedUpdate>>> get_downloaded_update(
    shell::AppHandle& app, UpdateContext context);

/// "discard_downloaded_update".
[[nodiscard]] boost::asio::awaitable<Result<void>> discard_downloaded_update(shell::AppHandle& app,
                                                                            UpdateContext context,
                                                                            std::string cache_id);

/// "install_downloaded_update" once no task runs: the session written, the
/// package verified again and installed, then a restart; a failure puts the
/// package back as Ready (unless the release is no longer newer).
[[nodiscard]] boost::asio::awaitable<Result<void>> install_downloaded_update(shell::AppHandle& app,
                                                                            UpdateContext context,
                                                                            std::shared_ptr<AppState> state,
                                                                            std::string cache_id);

}  // namespace quorvel::update

namespace quorvel {

template <>
struct RecordTraits<update::UpdateCheckResult> {
    static constexpr std::string_view name = "UpdateCheckResult";
    static constexpr auto fields = std::tuple{
        field("currentVersion", &update::UpdateCheckResult::current_version),
        field("latestVersion", &update::UpdateCheckResult::latest_version),
        field("updateAvailable", &update::UpdateCheckResult::update_available),
        field("releaseNotes", &update::UpdateCheckResult::release_notes),
        field("releaseUrl", &update::UpdateCheckResult::release_url),
    };
};

template <>
struct RecordTraits<update::DownloadProgress> {
    static constexpr std::string_view name = "DownloadProgress";
    static constexpr auto fields = std::tuple{
        field("downloaded", &update::DownloadProgress::downloaded),
        field("total", &update::DownloadProgress::total),
        field("attemptId", &update::DownloadProgress::attempt_id),
        field("version", &update::DownloadProgress::version),
    };
};

}  // namespace quorvel
