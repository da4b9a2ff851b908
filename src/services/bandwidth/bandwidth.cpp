#include "services/bandwidth/bandwidth.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "services/http/transfer.hpp"

namespace quorvel::bandwidth {

namespace {

using http::Clock;

constexpr std::uint16_t status_method_not_allowed = 405;

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

Result<BandwidthPlan> plan_bandwidth(const BandwidthArgs& args) {
    BandwidthPlan plan;
    plan.mode = args.mode == "upload" ? Mode::Upload : Mode::Download;
    plan.url = std::string(trim_unicode_whitespace(args.url));
    if (plan.url.empty()) return make_error("empty url");
    plan.limit =
        std::clamp(args.max_bytes, min_bytes, plan.mode == Mode::Upload ? max_upload_bytes : max_download_bytes);
    plan.timeout = std::chrono::seconds(std::clamp(args.timeout_secs, min_timeout_secs, max_timeout_secs));
    return plan;
}

BandwidthResult bandwidth_figures(const BandwidthPlan& plan, std::uint64_t bytes, std::chrono::nanoseconds elapsed) {
    const double seconds = std::max(seconds_of(elapsed), min_elapsed_secs);
    const double rate = static_cast<double>(bytes) / seconds;
    BandwidthResult result;
    result.mode = plan.mode == Mode::Upload ? "upload" : "download";
    result.url = plan.url;
    result.bytes = bytes;
    result.elapsed_secs = std::round(seconds * 1000.0) / 1000.0;
    const double rounded_rate = std::round(rate);
    // Saturating: a rate past the 64-bit range reads as its largest value.
    result.bytes_per_sec = rounded_rate >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                                  : static_cast<std::uint64_t>(rounded_rate);
    result.mbps = std::round(rate * 8.0 / 1'000'000.0 * 100.0) / 100.0;
    return result;
}

namespace {

Result<std::shared_ptr<http::Transfer>> new_transfer(const BandwidthPlan& plan) {
    return http::Transfer::create(plan.url, std::string(user_agent),
                                  std::chrono::duration_cast<std::chrono::milliseconds>(plan.timeout));
}

boost::asio::awaitable<Result<BandwidthResult>> download(const BandwidthPlan& plan) {
    auto created = new_transfer(plan);
    if (!created) co_return std::move(created).take_error();
    auto transfer = std::move(created).value();
    // Written on the worker thread, read here only after the outcome came.
    struct Count {
        std::uint16_t status = 0;
        std::uint64_t bytes = 0;
        std::optional<Clock::time_point> limit_reached;
    };
    auto count = std::make_shared<Count>();
    const std::uint64_t limit = plan.limit;
    transfer->on_head = [count](const http::ResponseHead& head, Clock::time_point) {
        count->status = head.status;
        return is_success(head.status) ? http::Flow::Continue : http::Flow::Stop;
    };
    transfer->on_body = [count, limit](std::string_view piece) {
        count->bytes += piece.size();
        if (count->bytes < limit) return http::Flow::Continue;
        count->limit_reached = Clock::now();
        return http::Flow::Stop;
    };
    const auto start = Clock::now();
    auto outcome = co_await http::perform(transfer);
    if (!outcome) co_return std::move(outcome).take_error();
    if (!is_success(count->status)) co_return make_error("HTTP " + std::to_string(count->status));
    const auto stopped_at = count->limit_reached.value_or(outcome->ended);
    co_return bandwidth_figures(plan, count->bytes, stopped_at - start);
}

struct Sent {
    std::uint16_t status = 0;
    Clock::time_point start;
    Clock::time_point head_at;
};

// One upload request; the time runs from just before it to its head.
boost::asio::awaitable<Result<Sent>> send_block(const BandwidthPlan& plan, std::string_view method,
                                                const std::shared_ptr<const std::vector<std::uint8_t>>& block) {
    auto created = new_transfer(plan);
    if (!created) co_return std::move(created).take_error();
    auto transfer = std::move(created).value();
    // No "Expect: 100-continue" round trip before the block: it would be
    // counted in the time and some servers never answer it.
    transfer->set_body(method, block, {std::string(upload_content_type), "Expect:"});
    auto sent = std::make_shared<Sent>();
    transfer->on_head = [sent](const http::ResponseHead& head, Clock::time_point at) {
        sent->status = head.status;
        sent->head_at = at;
        return http::Flow::Stop;
    };
    transfer->on_body = [](std::string_view) { return http::Flow::Stop; };
    sent->start = Clock::now();
    auto outcome = co_await http::perform(transfer);
    if (!outcome) co_return std::move(outcome).take_error();
    if (sent->status == 0) co_return make_error("no response");
    co_return *sent;
}

boost::asio::awaitable<Result<BandwidthResult>> upload(const BandwidthPlan& plan) {
    const auto block = std::make_shared<const std::vector<std::uint8_t>>(plan.limit, std::uint8_t{0});
    auto sent = co_await send_block(plan, "PUT", block);
    if (!sent) co_return std::move(sent).take_error();
    if (sent->status == status_method_not_allowed) {
        sent = co_await send_block(plan, "POST", block);
        if (!sent) co_return std::move(sent).take_error();
    }
    if (!is_success(sent->status)) co_return make_error("upload rejected (HTTP " + std::to_string(sent->status) + ")");
    co_return bandwidth_figures(plan, plan.limit, sent->head_at - sent->start);
}

}  // namespace

boost::asio::awaitable<Result<BandwidthResult>> bandwidth_test(BandwidthArgs args) {
    auto plan = plan_bandwidth(args);
    if (!plan) co_return std::move(plan).take_error();
    if (plan->mode == Mode::Upload) co_return co_await upload(*plan);
    co_return co_await download(*plan);
}

}  // namespace quorvel::bandwidth
