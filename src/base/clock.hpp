// The wall clock as records store it.
#pragma once

#include <cstdint>

namespace quorvel {

/// Whole seconds since the Unix epoch; 0 while the clock reads earlier.
[[nodiscard]] std::uint64_t now_unix_secs();

}  // namespace quorvel
