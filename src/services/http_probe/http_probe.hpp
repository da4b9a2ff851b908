// The HTTP probe: one request, timed until the final response's head.
//
// The request follows at most five redirects and ends as soon as the head
// of the final response has arrived: the body is never read, so a large or
// endless resource costs only the time to its head. Only GET, HEAD and a
// bodiless POST are sent; any other method text is sent as GET and echoed
// as typed, upper-cased.
//
// One interval is measured, from just before the request goes out until the
// final head; it is both the time to first byte and the total.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/limits.hpp"
#include "base/record.hpp"
#include "base/result.hpp"
#include "services/http/transfer.hpp"

namespace quorvel::http_probe {

using namespace std::chrono_literals;

inline constexpr std::string_view user_agent = "Quorvel/0.1";
inline constexpr long max_redirects = 5;
inline constexpr std::uint32_t default_timeout_ms = 8000;
inline constexpr std::uint32_t min_timeout_ms = limits::min_http_timeout_ms;

struct HttpProbeArgs {
    std::string url;
    std::string method = "GET";
    std::uint32_t timeout_ms = default_timeout_ms;
};

struct HttpProbeResult {
    std::string url;
    std::string final_url;
    std::string method;
    std::uint16_t status = 0;
    double ttfb_ms = 0.0;
    double total_ms = 0.0;
    std::optional<std::uint64_t> content_length;
    bool ok = false;
};

enum class SentMethod { Get, Head, Post };

/// The request as it will go out, after the rules on the arguments.
struct ProbePlan {
    std::string url;     // trimmed
    std::string method;  // trimmed, upper-cased, "GET" when blank
    SentMethod sent = SentMethod::Get;
    std::chrono::milliseconds timeout{default_timeout_ms};
};

/// Errors: "empty url" for a blank URL.
[[nodiscard]] Result<ProbePlan> plan_probe(const HttpProbeArgs& args);

/// Milliseconds rounded to a tenth, halves away from zero.
[[nodiscard]] double round_tenth(double ms);

/// 200 to 399 counts as reachable.
[[nodiscard]] bool status_ok(std::uint16_t status);

/// The result of a probe whose final head came after `elapsed`.
[[nodiscard]] HttpProbeResult probe_result(const ProbePlan& plan, const http::ResponseHead& head, std::string final_url,
                                           std::chrono::nanoseconds elapsed);

/// Runs the probe: the result, or curl's error text.
boost::asio::awaitable<Result<HttpProbeResult>> http_probe(HttpProbeArgs args);

}  // namespace quorvel::http_probe

namespace quorvel {

template <>
struct RecordTraits<http_probe::HttpProbeArgs> {
    static constexpr std::string_view name = "HttpProbeArgs";
    static constexpr auto fields = std::tuple{
        field("url", &http_probe::HttpProbeArgs::url),
        field("method", &http_probe::HttpProbeArgs::method, defaults_to("GET")),
        field("timeoutMs", &http_probe::HttpProbeArgs::timeout_ms, defaults_to(http_probe::default_timeout_ms)),
    };
};

template <>
struct RecordTraits<http_probe::HttpProbeResult> {
    static constexpr std::string_view name = "HttpProbeResult";
    static constexpr auto fields = std::tuple{
        field("url", &http_probe::HttpProbeResult::url),
        field("finalUrl", &http_probe::HttpProbeResult::final_url),
        field("method", &http_probe::HttpProbeResult::method),
        field("status", &http_probe::HttpProbeResult::status),
        field("ttfbMs", &http_probe::HttpProbeResult::ttfb_ms),
        field("totalMs", &http_probe::HttpProbeResult::total_ms),
        field("contentLength", &http_probe::HttpProbeResult::content_length),
        field("ok", &http_probe::HttpProbeResult::ok),
    };
};

}  // namespace quorvel
