// Where the application keeps its files: the user's XDG base directories, each
// joined with the application identifier.
#pragma once

#include <functional>
#include <string_view>

#include "base/result.hpp"
#include "shell/app_handle.hpp"

namespace quorvel::shell {

/// Reads one environment variable; null when it is not set.
using EnvLookup = std::function<const char*(const char* name)>;

/// XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME when set to an absolute
/// path (a relative value is ignored, as the XDG base directory rules say),
/// else $HOME/.config, $HOME/.local/share and $HOME/.cache; each joined with
/// `identifier`. Fails with "unknown path" when a directory needs $HOME and
/// $HOME is unset or not absolute.
[[nodiscard]] Result<AppPaths> resolve_app_paths(const EnvLookup& lookup, std::string_view identifier);

/// resolve_app_paths over the process environment.
[[nodiscard]] Result<AppPaths> resolve_app_paths_from_environment(std::string_view identifier);

}  // namespace quorvel::shell
