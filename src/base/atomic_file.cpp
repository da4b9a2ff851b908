#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/file_descriptor.hpp"

namespace quorvel {

namespace {

// A process that crashed may have left a temporary file under a name we
// pick again; try a few more names before giving up.
constexpr int temporary_name_attempts = 64;
constexpr std::size_t read_chunk_bytes = std::size_t{64} * 1024;
constexpr mode_t permission_bits = 07777;
constexpr mode_t directory_mode = 0777;
constexpr mode_t set_id_bits = S_ISUID | S_ISGID;

std::atomic<unsigned> temporary_counter{0};

bool names_directory(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The file a write to `path` must replace: the final target of a symbolic
// link, so that a linked config.json (a dotfile repository) stays linked.
std::filesystem::path replacement_target(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path : resolved;
}

// Writes, flushes and closes the temporary file; the caller removes it on
// failure.
Result<void> fill_temporary(int raw_fd, std::string_view bytes, std::optional<mode_t> kept_mode) {
    FileDescriptor fd(raw_fd);
    // The umask may have taken bits the old file had.
    if (kept_mode && ::fchmod(fd.get(), *kept_mode) != 0) return os_error(errno);
    if (auto written = write_all(fd.get(), bytes); !written) return written;
    if (::fsync(fd.get()) != 0) return os_error(errno);
    if (fd.close() != 0) return os_error(errno);
    return {};
}

void sync_directory(const std::filesystem::path& directory) {
    const int raw_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (raw_fd < 0) return;
    FileDescriptor fd(raw_fd);
    // The rename has already replaced the file; a file system that cannot
    // sync a directory (some answer EINVAL) only loses the durability of the
    // new name across a power cut, so the write still succeeded.
    static_cast<void>(::fsync(fd.get()));
}

}  // namespace

Result<std::string> read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes) {
    // O_NONBLOCK: a FIFO in the file's place must not hang the caller in
    // open(); regular files ignore it.
    const int raw_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (raw_fd < 0) return os_error(errno);
    FileDescriptor fd(raw_fd);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return os_error(errno);
    if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
    if (!S_ISREG(info.st_mode)) return os_error(EINVAL);
    if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) > max_bytes) return os_error(EFBIG);
    std::string bytes;
    if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::string chunk(read_chunk_bytes, '\0');
    while (true) {
        const ssize_t count = ::read(fd.get(), chunk.data(), chunk.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (count == 0) break;
        // A file that grows while it is read, or reports no size (/proc),
        // meets the limit here.
        if (bytes.size() + static_cast<std::size_t>(count) > max_bytes) return os_error(EFBIG);
        bytes.append(chunk, 0, static_cast<std::size_t>(count));
    }
    return bytes;
}

Result<void> create_directory_all(const std::filesystem::path& path) {
    if (path.empty()) return {};
    if (::mkdir(path.c_str(), directory_mode) == 0) return {};
    const int first_error = errno;
    if (first_error != ENOENT) {
        if (names_directory(path)) return {};
        return os_error(first_error);
    }
    // A missing ancestor: make it, then try again.
    const auto parent = path.parent_path();
    if (parent == path || parent.empty()) return os_error(first_error);
    if (auto made = create_directory_all(parent); !made) return made;
    if (::mkdir(path.c_str(), directory_mode) == 0) return {};
    const int second_error = errno;
    if (names_directory(path)) return {};  // made meanwhile by someone else
    return os_error(second_error);
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    AtomicWriteOptions options;
    options.mode = mode;
    return write_file_atomically(path, bytes, options);
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   const AtomicWriteOptions& options) {
    const auto target = replacement_target(path);
    auto directory = target.parent_path();
    if (directory.empty()) directory = ".";

    // Through a link only a regular file (or nothing) is replaced: renaming
    // over the device, FIFO or socket a link points to would destroy it
    // (a session.json linked to /dev/zero, written as root). What stands
    // under our own name is ours to replace.
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    const int stat_error = exists ? 0 : errno;
    if (options.require_regular_target && !exists) return os_error(stat_error);
    if (options.require_regular_target && !S_ISREG(existing.st_mode)) return os_error(EINVAL);
    if (target != path && exists && S_ISDIR(existing.st_mode)) return os_error(EISDIR);
    if (target != path && exists && !S_ISREG(existing.st_mode)) return os_error(EINVAL);
    std::optional<mode_t> kept_mode;
    if (exists && S_ISREG(existing.st_mode)) {
        kept_mode = existing.st_mode & permission_bits & (options.drop_set_id_bits ? ~set_id_bits : permission_bits);
    }

    std::filesystem::path temporary;
    int raw_fd = -1;
    for (int attempt = 0; attempt < temporary_name_attempts && raw_fd < 0; ++attempt) {
        const auto number = temporary_counter.fetch_add(1, std::memory_order_relaxed);
        temporary = directory / ("." + target.filename().string() + "." + std::string(options.temporary_tag) + "-" +
                                 std::to_string(::getpid()) + "-" + std::to_string(number));
        // A new file never carries set-id bits: the kept mode is applied
        // after the creation, by fchmod.
        raw_fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        kept_mode ? (*kept_mode & ~set_id_bits) : options.mode);
        if (raw_fd < 0 && errno != EEXIST) return os_error(errno);
    }
    if (raw_fd < 0) return os_error(EEXIST);

    auto filled = fill_temporary(raw_fd, bytes, kept_mode);
    if (filled && ::rename(temporary.c_str(), target.c_str()) != 0) filled = os_error(errno);
    if (!filled) {
        ::unlink(temporary.c_str());
        return filled;
    }
    sync_directory(directory);
    return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<int> create_fresh_file(const std::filesystem::path& path, mode_t mode) {
    // unlink removes a link itself, never what it points to.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_error(errno);
    // O_EXCL with O_NOFOLLOW: a link planted again after the unlink makes
    // the open fail instead of being followed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return os_error(errno);
    return fd;
}

}  // namespace quorvel
