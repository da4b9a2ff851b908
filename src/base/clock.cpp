#include "base/clock.hpp"

#include <chrono>

namespace quorvel {

std::uint64_t now_unix_secs() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

double seconds_of(std::chrono::nanoseconds duration) {
    constexpr double nanoseconds_per_second = 1e9;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const auto nanos = duration - whole;
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / nanoseconds_per_second;
}

double milliseconds_of(std::chrono::nanoseconds duration) {
    constexpr double milliseconds_per_second = 1000.0;
    return seconds_of(duration) * milliseconds_per_second;
}

}  // namespace quorvel
