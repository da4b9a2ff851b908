#include "shell/paths.hpp"

#include <cstdlib>
#include <optional>

namespace quorvel::shell {

namespace {

constexpr std::string_view unknown_path_text = "unknown path";

struct BaseDirectory {
    const char* variable;
    const char* under_home;
};

constexpr BaseDirectory config_base{"XDG_CONFIG_HOME", ".config"};
constexpr BaseDirectory data_base{"XDG_DATA_HOME", ".local/share"};
constexpr BaseDirectory cache_base{"XDG_CACHE_HOME", ".cache"};

std::optional<std::filesystem::path> absolute_value(const EnvLookup& lookup, const char* name) {
    const char* value = lookup(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> base_directory(const EnvLookup& lookup, const BaseDirectory& base) {
    if (auto explicit_value = absolute_value(lookup, base.variable)) return explicit_value;
    // A relative $HOME would make the directories depend on the working
    // directory: treat it like a missing one.
    if (auto home = absolute_value(lookup, "HOME")) return *home / base.under_home;
    return std::nullopt;
}

}  // namespace

Result<AppPaths> resolve_app_paths(const EnvLookup& lookup, std::string_view identifier) {
    const auto config = base_directory(lookup, config_base);
    const auto data = base_directory(lookup, data_base);
    const auto cache = base_directory(lookup, cache_base);
    if (!config || !data || !cache) return make_error(std::string(unknown_path_text));
    return AppPaths{
        .config_dir = *config / identifier,
        .data_dir = *data / identifier,
        .cache_dir = *cache / identifier,
    };
}

Result<AppPaths> resolve_app_paths_from_environment(std::string_view identifier) {
    return resolve_app_paths([](const char* name) -> const char* { return std::getenv(name); }, identifier);
}

std::filesystem::path running_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

}  // namespace quorvel::shell
