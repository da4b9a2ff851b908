// The six self-update commands: check the feed, download with progress and
// cancel into the verified cache, offer or discard the cached package, and
// install it followed by a restart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/request.hpp"
#include "services/update/pending.hpp"
#include "shell/app_handle.hpp"

namespace quorvel::commands {

inline constexpr std::size_t MAX_ATTEMPT_ID_LEN = 128;
inline constexpr std::uint64_t PROGRESS_EMIT_BYTES = 0x40000;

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

[[nodiscard]] boost::asio::awaitable<Answer> check_for_updates_command(shell::AppHandle& app, const Request& request);
[[nodiscard]] boost::asio::awaitable<Answer> get_downloaded_update_command(shell::AppHandle& app,
                                                                        const Request& request);
[[nodiscard]] boost::asio::awaitable<Answer> download_update_command(shell::AppHandle& app, const Request& request);
[[nodiscard]] Answer cancel_update_download_command(shell::AppHandle& app, const Request& request);
/// Whether this build takes updates at all: true when it carries a usable
/// update key and an https feed, so that a check can be made. The settings
/// offer the update choices only then.
[[nodiscard]] Answer get_update_support_command(shell::AppHandle& app, const Request& request);
[[nodiscard]] boost::asio::awaitable<Answer> discard_downloaded_update_command(shell::AppHandle& app,
                                                                            const Request& request);
[[nodiscard]] boost::asio::awaitable<Answer> install_downloaded_update_command(shell::AppHandle& app,
                                                                            const Request& request);

}  // namespace quorvel::commands

namespace quorvel {

template <>
struct RecordTraits<commands::UpdateCheckResult> {
    static constexpr std::string_view name = "UpdateCheckResult";
    static constexpr auto fields = std::tuple{
        field("currentVersion", &commands::UpdateCheckResult::current_version),
        field("latestVersion", &commands::UpdateCheckResult::latest_version),
        field("updateAvailable", &commands::UpdateCheckResult::update_available),
        field("releaseNotes", &commands::UpdateCheckResult::release_notes),
        field("releaseUrl", &commands::UpdateCheckResult::release_url),
    };
};

template <>
struct RecordTraits<commands::DownloadProgress> {
    static constexpr std::string_view name = "DownloadProgress";
    static constexpr auto fields = std::tuple{
        field("downloaded", &commands::DownloadProgress::downloaded),
        field("total", &commands::DownloadProgress::total),
        field("attemptId", &commands::DownloadProgress::attempt_id),
        field("version", &commands::DownloadProgress::version),
    };
};

}  // namespace quorvel
