#include "services/bandwidth/bandwidth.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quorvel::bandwidth {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t MiB = 1ULL << 20U;

TEST(BandwidthPlan, ModeLimitAndTimeoutClamps) {
    struct Case {
        BandwidthArgs args;
        Mode mode;
        std::uint64_t limit;
        std::chrono::seconds timeout;
    };
    const std::vector<Case> cases = {
        {{"http://h/", "download", 8 * MiB, 30}, Mode::Download, 8 * MiB, 30s},
        {{"http://h/", "upload", 8 * MiB, 30}, Mode::Upload, 8 * MiB, 30s},
        // Only exactly "upload" uploads.
        {{"http://h/", "Upload", 8 * MiB, 30}, Mode::Download, 8 * MiB, 30s},
        {{"http://h/", "UPLOAD", 8 * MiB, 30}, Mode::Download, 8 * MiB, 30s},
        {{"http://h/", " upload", 8 * MiB, 30}, Mode::Download, 8 * MiB, 30s},
        {{"http://h/", "", 0, 0}, Mode::Download, 65536, 3s},
        {{"http://h/", "download", 1000, 2}, Mode::Download, 65536, 3s},
        {{"http://h/", "download", 65536, 3}, Mode::Download, 65536, 3s},
        {{"http://h/", "download", 100 * MiB, 500}, Mode::Download, 64 * MiB, 120s},
        {{"http://h/", "upload", 100 * MiB, 120}, Mode::Upload, 32 * MiB, 120s},
        {{"http://h/", "upload", 1000, 121}, Mode::Upload, 65536, 120s},
        {{"http://h/", "download", std::numeric_limits<std::uint64_t>::max(), 30}, Mode::Download, 64 * MiB, 30s},
    };
    for (const auto& c : cases) {
        const auto plan = plan_bandwidth(c.args);
        ASSERT_TRUE(plan) << plan.error();
        EXPECT_EQ(plan->mode, c.mode) << c.args.mode;
        EXPECT_EQ(plan->limit, c.limit) << c.args.mode << " " << c.args.max_bytes;
        EXPECT_EQ(plan->timeout, c.timeout) << c.args.timeout_secs;
    }
    const auto blank = plan_bandwidth(BandwidthArgs{" \t ", "download", 8 * MiB, 30});
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "empty url");
    const auto trimmed = plan_bandwidth(BandwidthArgs{" http://h/x  ", "download", 8 * MiB, 30});
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->url, "http://h/x");
}

TEST(BandwidthArgs, DefaultsAndRequiredMode) {
    const auto args = decode_value<BandwidthArgs>(Json::object({{"url", "http://h/"}, {"mode", "download"}}));
    ASSERT_TRUE(args) << args.error();
    EXPECT_EQ(args->max_bytes, 8 * MiB);
    EXPECT_EQ(args->timeout_secs, 30U);
    const auto no_mode = decode_value<BandwidthArgs>(Json::object({{"url", "http://h/"}}));
    ASSERT_FALSE(no_mode);
    EXPECT_EQ(no_mode.error(), "missing field `mode`");
    const auto short_array = decode_value<BandwidthArgs>(Json::array({"http://h/", "upload", 70000}));
    ASSERT_TRUE(short_array) << short_array.error();
    EXPECT_EQ(short_array->max_bytes, 70000U);
    EXPECT_EQ(short_array->timeout_secs, 30U);
    const auto negative = decode_value<BandwidthArgs>(Json::object({{"url", "u"}, {"mode", "m"}, {"maxBytes", -1}}));
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error(), "invalid value: integer `-1`, expected u64");
}

TEST(BandwidthFigures, RoundingAndTheMillisecondFloor) {
    BandwidthPlan plan;
    plan.url = "http://h/";
    struct Case {
        Mode mode;
        std::uint64_t bytes;
        std::chrono::nanoseconds elapsed;
        double seconds;
        std::uint64_t rate;
        double mbps;
    };
    const std::vector<Case> cases = {
        // 8 MiB in 2 s: 4194304 B/s, 33.554432 Mbit/s.
        {Mode::Download, 8 * MiB, 2s, 2.0, 4194304, 33.55},
        // Under a millisecond counts as one.
        {Mode::Download, 65536, 200us, 0.001, 65536000, 524.29},
        {Mode::Upload, 65536, 0ns, 0.001, 65536000, 524.29},
        // Seconds to three places, the rate from the unrounded time.
        {Mode::Download, 1000000, 1'234'567'890ns, 1.235, 810000, 6.48},
        // 1 B in 3 s: 0.333 B/s rounds to 0, megabits to 0.
        {Mode::Download, 1, 3s, 3.0, 0, 0.0},
        // 5 B in 2 s: 2.5 B/s, halves away from zero.
        {Mode::Download, 5, 2s, 2.0, 3, 0.0},
    };
    for (const auto& c : cases) {
        plan.mode = c.mode;
        const auto result = bandwidth_figures(plan, c.bytes, c.elapsed);
        EXPECT_EQ(result.mode, c.mode == Mode::Upload ? "upload" : "download");
        EXPECT_EQ(result.bytes, c.bytes);
        EXPECT_DOUBLE_EQ(result.elapsed_secs, c.seconds) << c.bytes;
        EXPECT_EQ(result.bytes_per_sec, c.rate) << c.bytes;
        EXPECT_DOUBLE_EQ(result.mbps, c.mbps) << c.bytes;
    }
}

TEST(BandwidthResult, KeysInOrder) {
    BandwidthResult result{"upload", "http://h/", 65536, 0.001, 65536000, 524.29};
    EXPECT_EQ(to_json_text(encode_value(result)),
              R"({"mode":"upload","url":"http://h/","bytes":65536,"elapsedSecs":0.001,"bytesPerSec":65536000,)"
              R"("mbps":524.29})");
}

}  // namespace
}  // namespace quorvel::bandwidth
