// The update cache: a downloaded package and the record that describes it,
// in the folder "updates" of the application's cache directory, so that a
// package survives a restart. Each file is written under a ".partial" name
// and renamed into place; a cache that fails any check is deleted, and why
// goes to the standard error stream, never to the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "base/file_descriptor.hpp"
#include "base/json.hpp"
#include "base/record.hpp"
#include "base/result.hpp"
#include "services/update/updater.hpp"
#include "shell/app_handle.hpp"

namespace quorvel::update {

inline constexpr std::uint32_t UPDATE_CACHE_SCHEMA_VERSION = 1;
inline constexpr std::uint64_t MAX_CACHED_PACKAGE_BYTES = 0x20000000;
inline constexpr std::string_view package_file_name = "package.bin";
inline constexpr std::string_view record_file_name = "record.json";
inline constexpr std::string_view package_partial_name = "package.bin.partial";
inline constexpr std::string_view record_partial_name = "record.json.partial";
inline constexpr std::string_view cache_os = "linux";
inline constexpr std::string_view cache_arch = "x86_64";
inline constexpr std::string_view no_longer_newer_text = "Cached update is no longer newer than this version.";
inline constexpr std::string_view release_mismatch_text = "Cached release version mismatch.";

/// The ready update as the page sees it.
struct DownloadedUpdate {
    std::string cache_id;  // the normalised version, "-", downloaded_at
    std::string version;
    std::string release_notes;
    std::string release_url;
    std::uint64_t downloaded_at = 0;  // Unix milliseconds

    friend bool operator==(const DownloadedUpdate&, const DownloadedUpdate&) = default;
};

/// record.json.
struct CacheRecord {
    std::uint32_t schema_version = UPDATE_CACHE_SCHEMA_VERSION;
    std::uint64_t package_len = 0;
    std::string sha256;
    std::string os;
    std::string arch;
    DownloadedUpdate info;
    OrderedJson raw_json;  // the release description as received

    friend bool operator==(const CacheRecord&, const CacheRecord&) = default;
};

/// A valid cache.
struct CachedUpdate {
    CacheRecord record;
    std::string package;
};

/// What a load found: nothing to offer, a valid cache, or why the cache is
/// invalid.
using CacheLoad = std::variant<std::monostate, CachedUpdate, std::string>;

/// The cache folder, or the path resolver's error text. Creates nothing.
[[nodiscard]] Result<std::filesystem::path> update_cache_dir(const shell::AppHandle& app);

/// Removes `target` when it exists (following links), then renames `source`
/// onto it.
[[nodiscard]] Result<void> replace_file(const std::filesystem::path& source, const std::filesystem::path& target);

/// Removes the four files of the cache that exist, in a fixed order; the
/// first failed removal ends it with its text.
[[nodiscard]] Result<void> delete_update_cache(const std::filesystem::path& folder);

/// "package.bin.partial" written while the package arrives, so nothing
/// waits for a second pass over 512 MiB. The file is made fresh: a link
/// planted under its name is removed, never followed.
class PackageWriter {
public:
    /// Creates the folder (with its parents) and the file.
    [[nodiscard]] static Result<PackageWriter> open(const std::filesystem::path& folder);

    /// Appends a piece; the file system's text on failure.
    [[nodiscard]] Result<void> append(std::string_view piece);
    /// Closes the file.
    [[nodiscard]] Result<void> finish();
    /// Removes the partial file (an attempt that failed).
    void discard();

private:
    PackageWriter(std::filesystem::path path, FileDescriptor fd);
    std::filesystem::path m_path;
    FileDescriptor m_fd;
};

/// Writes the record as "record.json.partial" (made fresh), then renames
/// "package.bin.partial" and it into place, the package first.
[[nodiscard]] Result<void> commit_cache_files(const std::filesystem::path& folder, const CacheRecord& record);

/// Validates the cache in `folder` (blocking file work): left-over partial
/// files removed, both files read, every field checked, the release rebuilt
/// with an updater from `build_updater` and the package verified against it.
[[nodiscard]] CacheLoad load_cached_update(const std::filesystem::path& folder,
                                           const std::function<Result<Updater>()>& build_updater);

/// The standard error line of a discarded cache.
[[nodiscard]] std::string discarded_cache_line(std::string_view reason);

}  // namespace quorvel::update

namespace quorvel {

template <>
struct RecordTraits<update::DownloadedUpdate> {
    static constexpr std::string_view name = "DownloadedUpdate";
    static constexpr auto fields = std::tuple{
        field("cacheId", &update::DownloadedUpdate::cache_id),
        field("version", &update::DownloadedUpdate::version),
        field("releaseNotes", &update::DownloadedUpdate::release_notes),
        field("releaseUrl", &update::DownloadedUpdate::release_url),
        field("downloadedAt", &update::DownloadedUpdate::downloaded_at),
    };
};

template <>
struct RecordTraits<update::CacheRecord> {
    static constexpr std::string_view name = "CacheRecord";
    static constexpr auto fields = std::tuple{
        field("schemaVersion", &update::CacheRecord::schema_version),
        field("packageLen", &update::CacheRecord::package_len),
        field("sha256", &update::CacheRecord::sha256),
        field("os", &update::CacheRecord::os),
        field("arch", &update::CacheRecord::arch),
        field("info", &update::CacheRecord::info),
        field("rawJson", &update::CacheRecord::raw_json),
    };
};

}  // namespace quorvel
