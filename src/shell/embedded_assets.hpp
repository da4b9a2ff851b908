// The generated half of the context: the built front end and the default
// window icon, compiled into the executable by tools/asset_pack (see
// cmake/assets.cmake). Defined only in the program's build, not in the core
// library, so the unit tests never depend on a built front end.
#pragma once

#include <cstdint>
#include <span>

#include "shell/assets.hpp"

namespace quorvel::shell {

/// Every file of the built front end, sorted by path, and the page's
/// content-security policy (with the hashes of its inline scripts).
[[nodiscard]] const AssetTable& embedded_assets();

/// The default window icon: 32 x 32 pixels, RGBA, 4096 bytes.
[[nodiscard]] std::span<const std::uint8_t> default_window_icon_rgba();

}  // namespace quorvel::shell
