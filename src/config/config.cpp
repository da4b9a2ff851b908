#include "config/config.hpp"

#include <sys/stat.h>

#include <cmath>
#include <mutex>

#include "base/json_reader.hpp"
#include "base/atomic_file.hpp"
#include "base/json.hpp"

namespace quorvel {

namespace {

// As a file created in place would be: read and write for all, less the umask.
constexpr mode_t config_file_mode = 0666;

// Saves run on the UI thread today; the lock keeps two saves from racing
// their renames should that ever change.
std::mutex config_write_mutex;

Result<AppConfig> normalised(Result<AppConfig> decoded) {
    if (decoded) normalise_config(*decoded);
    return decoded;
}

}  // namespace

AppConfig default_config() { return AppConfig{}; }

void normalise_config(AppConfig& config) {
    if (!std::isfinite(config.ping_alert_loss_percent)) {
        config.ping_alert_loss_percent = default_ping_alert_loss_percent;
    }
}

Result<AppConfig> decode_config(const Json& value) { return normalised(decode_value<AppConfig>(value)); }

Result<AppConfig> read_config_text(std::string_view text) { return normalised(read_record_text<AppConfig>(text)); }

std::string serialize_config(const AppConfig& config) { return to_pretty_json_text(encode_record(config)); }

Result<std::filesystem::path> config_path(const shell::AppHandle& app) {
    auto paths = app.paths();
    if (!paths) return std::move(paths).take_error();
    return paths->config_dir / config_file_name;
}

Result<AppConfig> load_config(const shell::AppHandle& app) {
    auto path = config_path(app);
    if (!path) return std::move(path).take_error();
    struct stat info {};
    if (::stat(path->c_str(), &info) != 0) return default_config();
    auto bytes = read_file_bytes(*path);
    if (!bytes) return std::move(bytes).take_error();
    return read_config_text(*bytes);
}

Result<void> store_config(const shell::AppHandle& app, const AppConfig& config) {
    auto path = config_path(app);
    if (!path) return std::move(path).take_error();
    if (auto made = create_directory_all(path->parent_path()); !made) return made;
    const std::string bytes = serialize_config(config);
    const std::scoped_lock lock(config_write_mutex);
    return write_file_atomically(*path, bytes, config_file_mode);
}

}  // namespace quorvel
