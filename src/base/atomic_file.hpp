// The files the program keeps for itself (config.json, session.json): read
// whole, written whole, and never left half-written.
//
// A file is replaced by writing the new bytes to a temporary file in the same
// directory, flushing it to the disk, renaming it over the old name and then
// flushing the directory. rename() within one file system is atomic, so a
// reader (or the next start after a crash or a power cut) sees the old bytes
// or the new ones, never a truncated mix. The temporary file sits beside the
// target because a rename cannot cross file systems.
//
// Failures are the operating system's own texts, "{description} (os error
// {errno})", the form the user sees for every file error.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorvel {

/// "{strerror text} (os error {error_number})", e.g. "Is a directory (os error 21)".
[[nodiscard]] std::string os_error_text(int error_number);

/// The whole content of the file at `path` (symbolic links followed), as
/// bytes; no check that they are text. A directory fails with its read error
/// ("Is a directory (os error 21)").
[[nodiscard]] Result<std::string> read_file_bytes(const std::filesystem::path& path);

/// Creates `path` and every missing ancestor with mode 0777 before the umask.
/// An existing directory anywhere on the way is fine; anything else in the
/// way (a file) fails with the error of the mkdir that met it.
[[nodiscard]] Result<void> create_directory_all(const std::filesystem::path& path);

/// Replaces the file at `path` by `bytes`, atomically: afterwards the file
/// holds exactly `bytes`, or, on failure, whatever it held before, and no
/// temporary file is left behind.
///
/// A new file gets `mode` before the process's umask; a file that exists
/// keeps its permission bits. When `path` is a symbolic link the file it
/// points to is replaced and the link stays.
///
/// Concurrency: every call uses its own temporary file, so two calls never
/// corrupt each other, but the last rename wins. Callers that write the same
/// file from several threads must hold one mutex of theirs across the call so
/// that the newest content is also the last one written.
[[nodiscard]] Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                 mode_t mode);

}  // namespace quorvel
