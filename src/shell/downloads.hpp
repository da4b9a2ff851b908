// Where a file the page hands over (an export) is saved.
//
// The page suggests a name; the file goes into the user's download folder
// under that name. The name is the page's, so it is reduced to one plain
// file name first: no directories, no hidden-file or parent tricks, no
// control characters. An existing file is never overwritten: the name gets
// " (2)", " (3)", ... before its extension, as file managers do.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::shell {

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

}  // namespace quorvel::shell
