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

#include "base/os_error.hpp"
#include "base/result.hpp"

namespace quorvel {

/// The whole content of the regular file at `path` (symbolic links followed),
/// as bytes; no check that they are text. Never blocks on what stands in the
/// file's place. A directory fails with "Is a directory (os error 21)", any
/// other file that is not regular (a FIFO, a device) with "Invalid argument
/// (os error 22)", and a file of more than `max_bytes` (by its size, or while
/// it is read) with "File too large (os error 27)".
[[nodiscard]] Result<std::string> read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes);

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
/// points to is replaced and the link stays, but only when that is a regular
/// file (or nothing): a link to a directory fails with "Is a directory (os
/// error 21)", a link to anything else that is not a regular file (a device,
/// a FIFO) with "Invalid argument (os error 22)", and the target is left
/// alone. A FIFO standing under `path` itself is replaced like a file.
///
/// Concurrency: every call uses its own temporary file, so two calls never
/// corrupt each other, but the last rename wins. Callers that write the same
/// file from several threads must hold one mutex of theirs across the call so
/// that the newest content is also the last one written.
[[nodiscard]] Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                 mode_t mode);

/// Read and write for everyone, before the umask: what a new file gets
/// unless its caller says otherwise.
inline constexpr mode_t default_new_file_mode = 0666;

/// How write_file_atomically treats the file it replaces.
struct AtomicWriteOptions {
    mode_t mode = default_new_file_mode;  // of a new file, before the umask
    /// The kept permission bits lose set-user-ID and set-group-ID: a
    /// replaced program must not inherit a privilege granted to the old one.
    bool drop_set_id_bits = false;
    /// Fail unless a regular file stands there already (a missing one fails
    /// with its "No such file or directory", anything else with "Invalid
    /// argument"): replacing a program never creates one.
    bool require_regular_target = false;
    /// The temporary file is ".{name}.{tag}-{pid}-{n}" beside the target.
    std::string_view temporary_tag = "tmp";
};

/// write_file_atomically with `options`; a link is resolved the same way.
[[nodiscard]] Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                 const AtomicWriteOptions& options);

/// Opens `path` for writing as a file made by this call: whatever stood under
/// the name (a stale file, or a link planted to redirect the write) is
/// removed first, and the file is created exclusively without following a
/// link, so the bytes can only land in a new file of ours. The system's error
/// text on failure.
[[nodiscard]] Result<int> create_fresh_file(const std::filesystem::path& path, mode_t mode);

/// Writes all of `bytes` to `fd`, again after a short write or an
/// interrupted one. The system's error text on failure.
[[nodiscard]] Result<void> write_all(int fd, std::string_view bytes);

}  // namespace quorvel
