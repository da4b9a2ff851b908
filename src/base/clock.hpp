// The wall clock as records store it, and durations as figures are shown.
#pragma once

#include <chrono>
#include <cstdint>

namespace quorvel {

/// Whole seconds since the Unix epoch; 0 while the clock reads earlier.
[[nodiscard]] std::uint64_t now_unix_secs();

/// A duration in seconds as whole seconds + nanoseconds / 1e9.
[[nodiscard]] double seconds_of(std::chrono::nanoseconds duration);

/// A duration in milliseconds as (whole seconds + nanoseconds / 1e9) x 1000,
/// the one form every round trip and elapsed time is shown in.
[[nodiscard]] double milliseconds_of(std::chrono::nanoseconds duration);

}  // namespace quorvel
