// The operating system's error texts in the one form the user sees,
// "{description} (os error {errno})".
#pragma once

#include <string>

#include "base/result.hpp"

namespace quorvel {

/// "{strerror text} (os error {error_number})", e.g. "Is a directory (os error
/// 21)". Safe from any thread (no shared buffer, unlike strerror).
[[nodiscard]] std::string os_error_text(int error_number);

/// The same text as an error value.
[[nodiscard]] Error os_error(int error_number);

}  // namespace quorvel
