#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Whole seconds and the nanoseconds past them are added in that order, so
// long durations keep their sub-millisecond digits.
TEST(Durations, SecondsAndMillisecondsFromWholeSecondsAndNanoseconds) {
    struct Case {
        std::chrono::nanoseconds duration;
        double seconds;
        double milliseconds;
    };
    const Case cases[] = {
        {0ns, 0.0, 0.0},
        {1500ms, 1.5, 1500.0},
        {250us, 0.00025, 0.25},
        {2s + 1ns, 2.0 + 1.0 / 1e9, (2.0 + 1.0 / 1e9) * 1000.0},
        {86400s + 123456789ns, 86400.0 + 123456789.0 / 1e9, (86400.0 + 123456789.0 / 1e9) * 1000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration.count());
        EXPECT_DOUBLE_EQ(seconds_of(c.duration), c.seconds);
        EXPECT_DOUBLE_EQ(milliseconds_of(c.duration), c.milliseconds);
    }
}

}  // namespace
}  // namespace quorvel
