#include "services/update/cache.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "base/atomic_file.hpp"
#include "base/json_reader.hpp"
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
    if (::unlink(path.c_str()) != 0) return make_error(os_error_text(errno));
    return {};
}

Result<void> write_plain(const std::filesystem::path& path, std::string_view bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wbe");
    if (file == nullptr) return make_error(os_error_text(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int write_error = errno;
    if (std::fclose(file) != 0 || !written) return make_error(os_error_text(written ? errno : write_error));
    return {};
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libsodium reads raw bytes
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string hex(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    hex.resize(digest.size() * 2);
    return hex;
}

Result<std::filesystem::path> update_cache_dir(const shell::AppHandle& app) {
    auto paths = app.paths();
    if (!paths) return std::move(paths).take_error();
    return paths->cache_dir / cache_folder_name;
}

Result<void> replace_file(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (file_exists(target)) {
        if (auto removed = remove_file(target); !removed) return removed;
    }
    if (::rename(source.c_str(), target.c_str()) != 0) return make_error(os_error_text(errno));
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

Result<void> write_cache_files(const std::filesystem::path& folder, const CacheRecord& record,
                               std::string_view package) {
    if (auto made = create_directory_all(folder); !made) return made;
    if (auto written = write_plain(folder / package_partial_name, package); !written) return written;
    if (auto written = write_plain(folder / record_partial_name, to_pretty_json_text(encode_value(record)));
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
