#include "services/update/cache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/atomic_file.hpp"
#include "base/file_descriptor.hpp"
#include "base/json_reader.hpp"
#include "base/os_error.hpp"
#include "services/update/digest.hpp"
#include "services/update/version.hpp"

namespace quorvel::update {

namespace {

constexpr std::string_view cache_folder_name = "updates";
// record.json holds the release description (at most 1 MiB) and a few fields.
constexpr std::size_t record_max_bytes = std::size_t{2} << 20;
constexpr mode_t cache_file_mode = 0666;

bool file_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

Result<void> remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return os_error(errno);
    return {};
}

// A file of ours alone: whatever stood under the name is removed first and
// the file is created exclusively, never through a link.
Result<void> write_fresh(const std::filesystem::path& path, std::string_view bytes) {
    auto opened = create_fresh_file(path, cache_file_mode);
    if (!opened) return std::move(opened).take_error();
    FileDescriptor fd(*opened);
    if (auto written = write_all(fd.get(), bytes); !written) return written;
    if (fd.close() != 0) return os_error(errno);
    return {};
}

}  // namespace

Result<std::filesystem::path> update_cache_dir(const shell::AppHandle& app) {
    auto paths = app.paths();
    if (!paths) return std::move(paths).take_error();
    return paths->cache_dir / cache_folder_name;
}

Result<void> replace_file(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (file_exists(target)) {
        if (auto removed = remove_file(target); !removed) return removed;
    }
    if (::rename(source.c_str(), target.c_str()) != 0) return os_error(errno);
    return {};
}

Result<void> delete_update_cache(const std::filesystem::path& folder) {
    for (const auto name : {package_file_name, record_file_name, package_partial_name, record_partial_name}) {
        const auto file = folder / name;
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0) continue;
        if (auto removed = remove_file(file); !removed) return removed;
    }
    return {};
}

PackageWriter::PackageWriter(std::filesystem::path path, FileDescriptor fd)
    : m_path(std::move(path)), m_fd(std::move(fd)) {}

Result<PackageWriter> PackageWriter::open(const std::filesystem::path& folder) {
    if (auto made = create_directory_all(folder); !made) return std::move(made).take_error();
    auto path = folder / package_partial_name;
    auto opened = create_fresh_file(path, cache_file_mode);
    if (!opened) return std::move(opened).take_error();
    return PackageWriter(std::move(path), FileDescriptor(*opened));
}

// NOLINTNEXTLINE(readability-make-member-function-const): it writes the file the writer owns
Result<void> PackageWriter::append(std::string_view piece) {
    if (!m_fd.valid()) return os_error(EBADF);
    return write_all(m_fd.get(), piece);
}

Result<void> PackageWriter::finish() {
    if (!m_fd.valid()) return os_error(EBADF);
    if (m_fd.close() != 0) return os_error(errno);
    return {};
}

void PackageWriter::discard() {
    m_fd = FileDescriptor();
    if (!m_path.empty()) ::unlink(m_path.c_str());
}

Result<void> commit_cache_files(const std::filesystem::path& folder, const CacheRecord& record) {
    if (auto written = write_fresh(folder / record_partial_name, to_pretty_json_text(encode_value(record)));
        !written) {
        return written;
    }
    if (auto moved = replace_file(folder / package_partial_name, folder / package_file_name); !moved) return moved;
    return replace_file(folder / record_partial_name, folder / record_file_name);
}

CacheLoad load_cached_update(const std::filesystem::path& folder,
                             const std::function<Result<Updater>()>& build_updater) {
    for (const auto name : {package_partial_name, record_partial_name}) {
        const auto file = folder / name;
        if (!file_exists(file)) continue;
        if (auto removed = remove_file(file); !removed) return removed.error();
    }
    const auto record_path = folder / record_file_name;
    const auto package_path = folder / package_file_name;
    if (!file_exists(record_path) || !file_exists(package_path)) return std::monostate{};

    auto record_text = read_file_bytes(record_path, record_max_bytes);
    if (!record_text) return record_text.error();
    auto record = read_record_text<CacheRecord>(*record_text);
    if (!record) return record.error();
    auto package = read_file_bytes(package_path, MAX_CACHED_PACKAGE_BYTES);
    if (!package) {
        if (package.error() == os_error_text(EFBIG)) return std::string("Cached update package is too large.");
        return package.error();
    }
    if (record->schema_version != UPDATE_CACHE_SCHEMA_VERSION) return std::string("Unsupported update cache.");
    if (record->os != cache_os || record->arch != cache_arch) {
        return std::string("Cached update does not match this installation.");
    }
    if (package->size() != record->package_len || sha256_hex(*package) != record->sha256) {
        return std::string("Cached update package is corrupt.");
    }
    if (package->size() > MAX_CACHED_PACKAGE_BYTES) return std::string("Cached update package is too large.");
    auto updater = build_updater();
    if (!updater) return updater.error();
    auto release = updater->rebuild(record->raw_json);
    if (!release) return release.error();
    if (!*release) return std::string(no_longer_newer_text);
    if (!same_version((*release)->version, record->info.version)) return std::string(release_mismatch_text);
    if (auto verified = updater->verify(**release, *package); !verified) return verified.error();
    return CachedUpdate{std::move(record).value(), std::move(package).value()};
}

std::string discarded_cache_line(std::string_view reason) {
    return "[quorvel updater] discarded invalid cache: " + std::string(reason) + "\n";
}

}  // namespace quorvel::update
