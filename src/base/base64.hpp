// Standard base64 (with padding), as the page's bridge and signature files
// carry bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

/// The bytes of `text`, or nothing when it is not standard base64 through
/// to its end.
[[nodiscard]] std::optional<std::string> decode_base64(std::string_view text);

}  // namespace quorvel
