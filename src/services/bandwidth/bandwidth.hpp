// The bandwidth test: a timed download up to a byte limit, or a timed
// upload of a block of zeros, against an endpoint the user controls.
//
// Download: GET, a status outside 2xx fails before any body is read; the
// body is counted piece by piece (never kept) until it ends or the count
// reaches the limit; the last piece counts whole, so the count may pass the
// limit by less than one piece. Upload: PUT of the block, and when that
// answers 405, POST of the same block with a fresh clock; the time runs
// until the response head. Redirects are not followed (the HTTP client's
// default), so a 3xx is a status like any other outside 2xx.
//
// The assumption that can fool it: that the far end reads what it is sent.
// An upload counts the block it sent, whatever the server kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/limits.hpp"
#include "base/record.hpp"
#include "base/result.hpp"

namespace quorvel::bandwidth {

using namespace std::chrono_literals;

inline constexpr std::string_view user_agent = "Quorvel/0.1-bandwidth";
inline constexpr std::string_view upload_content_type = "Content-Type: application/octet-stream";
inline constexpr std::uint64_t default_max_bytes = 8ULL << 20U;    // 8 MiB
inline constexpr std::uint64_t min_bytes = 65536;                  // 64 KiB
inline constexpr std::uint64_t max_download_bytes = limits::max_bandwidth_download_mib << 20U;
inline constexpr std::uint64_t max_upload_bytes = 32ULL << 20U;    // 32 MiB
inline constexpr std::uint32_t default_timeout_secs = 30;
inline constexpr std::uint32_t min_timeout_secs = limits::min_bandwidth_timeout_secs;
inline constexpr std::uint32_t max_timeout_secs = limits::max_bandwidth_timeout_secs;
/// A run that takes less counts as taking this long.
inline constexpr double min_elapsed_secs = 0.001;

struct BandwidthArgs {
    std::string url;
    std::string mode;
    std::uint64_t max_bytes = default_max_bytes;
    std::uint32_t timeout_secs = default_timeout_secs;
};

struct BandwidthResult {
    std::string mode;
    std::string url;
    std::uint64_t bytes = 0;
    double elapsed_secs = 0.0;
    std::uint64_t bytes_per_sec = 0;
    double mbps = 0.0;
};

enum class Mode { Download, Upload };

struct BandwidthPlan {
    Mode mode = Mode::Download;
    std::string url;          // trimmed
    std::uint64_t limit = 0;  // clamped for the mode
    std::chrono::seconds timeout{default_timeout_secs};
};

/// Upload only for exactly "upload"; the URL trimmed ("empty url" when
/// blank); the byte limit and the timeout clamped.
[[nodiscard]] Result<BandwidthPlan> plan_bandwidth(const BandwidthArgs& args);

/// The figures of `bytes` moved in `elapsed` (at least a millisecond):
/// seconds to three decimals, a whole rate, megabits to two decimals.
[[nodiscard]] BandwidthResult bandwidth_figures(const BandwidthPlan& plan, std::uint64_t bytes,
                                                std::chrono::nanoseconds elapsed);

/// Runs the test: the figures, or the first error ("HTTP {status}",
/// "upload rejected (HTTP {status})", curl's text).
boost::asio::awaitable<Result<BandwidthResult>> bandwidth_test(BandwidthArgs args);

}  // namespace quorvel::bandwidth

namespace quorvel {

template <>
struct RecordTraits<bandwidth::BandwidthArgs> {
    static constexpr std::string_view name = "BandwidthArgs";
    static constexpr auto fields = std::tuple{
        field("url", &bandwidth::BandwidthArgs::url),
        field("mode", &bandwidth::BandwidthArgs::mode),
        field("maxBytes", &bandwidth::BandwidthArgs::max_bytes, defaults_to(bandwidth::default_max_bytes)),
        field("timeoutSecs", &bandwidth::BandwidthArgs::timeout_secs, defaults_to(bandwidth::default_timeout_secs)),
    };
};

template <>
struct RecordTraits<bandwidth::BandwidthResult> {
    static constexpr std::string_view name = "BandwidthResult";
    static constexpr auto fields = std::tuple{
        field("mode", &bandwidth::BandwidthResult::mode),
        field("url", &bandwidth::BandwidthResult::url),
        field("bytes", &bandwidth::BandwidthResult::bytes),
        field("elapsedSecs", &bandwidth::BandwidthResult::elapsed_secs),
        field("bytesPerSec", &bandwidth::BandwidthResult::bytes_per_sec),
        field("mbps", &bandwidth::BandwidthResult::mbps),
    };
};

}  // namespace quorvel
