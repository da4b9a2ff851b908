// The update component: asks the release feed for a newer version,
// downloads its package, verifies it against the release's signature and
// installs it over the running executable.
//
// The feed is one JSON release description:
//   {"version": "0.4.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 .minisig>"}}}
// Unknown keys are ignored; the description is kept as received, so that a
// cached package can be checked against it again after a restart.
//
// Every transfer runs on the shared HTTP worker (services/http), HTTPS
// only, for the request and every redirect, with certificate verification
// always on. A download that stays below a low speed for a while ends with
// an error instead of holding on forever: a trickling or silent server
// cannot keep an attempt alive. A package is verified at download, when the
// cache is loaded and right before install, always over the very bytes that
// get installed.
//
// Installing on Linux: the package is the program's own executable (a
// 64-bit x86-64 ELF file). It replaces the running file atomically, through
// the file it links to when it is a link: a temporary file beside it with
// the old mode less its set-id bits, flushed, renamed over the old name, and
// the directory flushed. A crash in between leaves the temporary file; the
// next start removes such left-overs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvel::update {

/// The platform key of this build in the feed's "platforms".
inline constexpr std::string_view update_target = "linux-x86_64";
/// The largest feed body accepted.
inline constexpr std::size_t max_feed_bytes = std::size_t{1} << 20;
/// The largest package accepted, announced or received.
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = 0x20000000;
inline constexpr auto UPDATE_CHECK_TIMEOUT = std::chrono::seconds(30);
/// A download slower than this for low_speed_time ends: no real link is
/// that slow for a minute, a stalled or trickling server is.
inline constexpr std::uint64_t low_speed_bytes_per_s = 1024;
inline constexpr auto low_speed_time = std::chrono::seconds(60);
/// The temporary file of an install is ".{name}.{tag}-{pid}-{n}".
inline constexpr std::string_view install_temporary_tag = "update";

inline constexpr std::string_view check_timed_out_text = "Update check timed out.";
inline constexpr std::string_view package_too_large_text = "Update package is larger than 512 MiB.";
inline constexpr std::string_view download_cancelled_text = "Download canceled by user.";

struct UpdaterSettings {
    std::string endpoint;        // the feed's HTTPS address
    std::string public_key;      // base64 of the minisign public key file
    std::string current_version;
    std::filesystem::path executable;  // the file an install replaces
    std::string ca_file;               // extra trust for tests; empty: the system's store
    std::chrono::milliseconds check_timeout = UPDATE_CHECK_TIMEOUT;
    std::uint64_t max_package_bytes = MAX_PACKAGE_BYTES;  // lowered by tests only
    std::chrono::seconds low_speed_window = low_speed_time;  // shortened by tests only
};

/// Set once to ask a download attempt to stop; the transfer polls it.
using CancelSignal = std::atomic<bool>;

/// A release newer than the running version.
struct Release {
    std::string version;               // as the feed gives it
    std::optional<std::string> notes;
    OrderedJson raw;                   // the description as received
    std::string url;                   // the package, https
    std::string signature;             // base64 of the .minisig file
};

/// Why a download stopped early, other than an error of the transfer.
enum class DownloadStop { None, Cancelled, TooLarge, Refused };

/// Called for every received piece, on the HTTP worker: its length and the
/// announced total.
using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

/// Where every piece also goes as it arrives (the cache file), off the HTTP
/// worker; an error stops the download (DownloadStop::Refused) with its text.
using PieceWriter = std::function<Result<void>(std::string_view piece)>;

/// A downloaded package: its bytes, and their SHA-256 (64 lower-case
/// hexadecimal digits) taken while they arrived.
struct Package {
    std::string bytes;
    std::string sha256;
};

// ---------------------------------------------------------------- pure helpers

/// The release of a description when it is newer than `current_version`,
/// nothing when it is not, or the reason it is no usable description.
[[nodiscard]] Result<std::optional<Release>> release_from_description(const OrderedJson& raw,
                                                                      std::string_view current_version);

/// The description of a feed body (at most max_feed_bytes of JSON object).
[[nodiscard]] Result<OrderedJson> parse_feed_body(std::string_view body);

/// Whether `bytes` start as a 64-bit little-endian x86-64 ELF file.
[[nodiscard]] bool is_x86_64_elf(std::string_view bytes);

// ---------------------------------------------------------------- the component

class Updater {
public:
    /// Fails with a clear text when the settings cannot work (no public key,
    /// no https feed address).
    [[nodiscard]] static Result<Updater> build(UpdaterSettings settings);

    /// Asks the feed within the check timeout ("Update check timed out.");
    /// nothing when its release is not newer.
    [[nodiscard]] boost::asio::awaitable<Result<std::optional<Release>>> check() const;

    /// Fetches the package of `release`, calling `on_chunk` and `write` per
    /// piece, and verifies it. The pieces are gathered, digested and written
    /// on a thread of their own while the transfer goes on, so that nothing
    /// but the signature's last step waits for the end. Stops within a
    /// progress tick when `cancel` turns true (`stop` says so), or when the
    /// announced or received length passes MAX_PACKAGE_BYTES. `stop` must
    /// outlive the wait.
    [[nodiscard]] boost::asio::awaitable<Result<Package>> download(Release release, ChunkCallback on_chunk,
                                                                   PieceWriter write,
                                                                   std::shared_ptr<const CancelSignal> cancel,
                                                                   DownloadStop& stop) const;

    /// The release of a stored description, checked as the feed's would be.
    [[nodiscard]] Result<std::optional<Release>> rebuild(const OrderedJson& raw) const;

    /// The release's signature over `package`, naming the release's version.
    [[nodiscard]] Result<void> verify(const Release& release, std::string_view package) const;

    /// Replaces the executable by `package` (verified again first).
    [[nodiscard]] Result<void> install(const Release& release, std::string_view package) const;

    /// Replaces the executable by `package`, which the caller has just
    /// verified against its release: only the check that it is a program
    /// of this platform comes first, so that the signature is not checked
    /// (nor a prehashed package digested) a second time.
    [[nodiscard]] Result<void> install_verified(std::string_view package) const;

    [[nodiscard]] const UpdaterSettings& settings() const { return m_settings; }

private:
    explicit Updater(UpdaterSettings settings) : m_settings(std::move(settings)) {}
    UpdaterSettings m_settings;
};

/// Replaces `target` (or the file it links to) by `bytes` atomically,
/// keeping its mode less set-id bits; the system's error text on failure
/// (the target is then unchanged).
[[nodiscard]] Result<void> replace_executable(const std::filesystem::path& target, std::string_view bytes);

/// Whether `name` is the temporary file an install of `executable_name`
/// makes: ".{executable_name}.update-{pid}" or "...-{pid}-{n}"; its pid.
[[nodiscard]] std::optional<long> install_temporary_pid(std::string_view name, std::string_view executable_name);

/// Removes what crashed installs left beside `executable`: only files of
/// that name, regular, owned by this user, and of no running process
/// (never this one's). Returns how many went; errors are skipped.
std::size_t remove_install_leftovers(const std::filesystem::path& executable);

}  // namespace quorvel::update
