// The two configuration commands, with the dispatcher's inline signature.
// Both run on the UI thread and touch only config.json.
#pragma once

#include "base/request.hpp"
#include "shell/app_handle.hpp"

namespace quorvel {

/// "get_config" (no arguments): the settings of load_config as compact JSON
/// in field order, or load_config's error text unchanged.
[[nodiscard]] Answer get_config_command(shell::AppHandle& app, const Request& request);

/// "save_config" {config: AppConfig}: null, or "invalid args `config` for
/// command `save_config`: {decoder's text}" (nothing written), or the error
/// text of store_config.
[[nodiscard]] Answer save_config_command(shell::AppHandle& app, const Request& request);

}  // namespace quorvel
