// Where a file the page hands over (an export) is saved.
//
// The page suggests a name; the file goes into the user's download folder
// under that name. The name is the page's, so it is reduced to one plain
// file name first: no directories, no hidden-file or parent tricks, no
// control characters. An existing file is never overwritten: the name gets
// " (2)", " (3)", ... before its extension, as file managers do.
//
// The page learns where a file went (or why it did not go) from two events,
// so it can name the file to the user: the name on disk may carry a number
// the page did not choose.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace quorvel::shell {

/// A handed-over file was written: {fileName, folder, path}.
inline constexpr std::string_view export_saved_event = "export:saved";
/// A handed-over file could not be written: {fileName, message}.
inline constexpr std::string_view export_failed_event = "export:failed";

/// Used when the page suggests nothing usable.
inline constexpr std::string_view fallback_download_name = "download";
/// Numbered names tried before giving up.
inline constexpr std::size_t max_download_suffix = 999;

/// The last path component of `suggested` with control characters removed
/// and leading dots and surrounding blanks trimmed; the fallback name when
/// nothing is left.
[[nodiscard]] std::string safe_download_name(std::string_view suggested);

/// `folder` / the safe name, or the first numbered variant that `exists`
/// denies; none when all of them exist.
[[nodiscard]] std::optional<std::filesystem::path> download_destination(
    const std::filesystem::path& folder, std::string_view suggested,
    const std::function<bool(const std::filesystem::path&)>& exists);

/// The user's download folder: XDG's download directory when it is set
/// (`xdg_download_dir`, may be empty), else `home`/Downloads.
[[nodiscard]] std::filesystem::path download_folder(std::string_view xdg_download_dir, const std::filesystem::path& home);

/// The payload of export_saved_event for a file written at `destination`.
[[nodiscard]] Json export_saved_payload(const std::filesystem::path& destination);

/// The payload of export_failed_event: the page's suggested name made safe
/// (as it would have been saved) and the reason.
[[nodiscard]] Json export_failed_payload(std::string_view suggested, std::string_view message);

}  // namespace quorvel::shell
