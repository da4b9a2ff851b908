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

/// `start + timeout`, or the clock's last instant where the sum would pass
/// it: a timeout of "forever" (a duration's max) stays forever.
template <typename TimePoint>
[[nodiscard]] constexpr TimePoint saturating_deadline(TimePoint start, typename TimePoint::duration timeout) {
    return timeout >= TimePoint::max() - start ? TimePoint::max() : start + timeout;
}

}  // namespace quorvel
