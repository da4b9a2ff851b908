#include "services/http_probe/http_probe.hpp"

#include <cmath>
#include <memory>
#include <vector>

#include "base/text.hpp"

namespace quorvel::http_probe {

namespace {

// A bodiless POST: curl would add a form Content-Type; the probe adds no
// header of its own.
const std::vector<std::string> post_headers = {"Content-Type:"};

}  // namespace

Result<ProbePlan> plan_probe(const HttpProbeArgs& args) {
    ProbePlan plan;
    plan.url = std::string(trim_unicode_whitespace(args.url));
    if (plan.url.empty()) return make_error("empty url");
    plan.method = unicode_upper(trim_unicode_whitespace(args.method));
    if (plan.method.empty()) plan.method = "GET";
    if (plan.method == "HEAD") {
        plan.sent = SentMethod::Head;
    } else if (plan.method == "POST") {
        plan.sent = SentMethod::Post;
    }
    plan.timeout = std::chrono::milliseconds(std::max(args.timeout_ms, min_timeout_ms));
    return plan;
}

double round_tenth(double ms) { return std::round(ms * 10.0) / 10.0; }

bool status_ok(std::uint16_t status) { return status >= 200 && status <= 399; }

HttpProbeResult probe_result(const ProbePlan& plan, const http::ResponseHead& head, std::string final_url,
                             std::chrono::nanoseconds elapsed) {
    const double ms = static_cast<double>(elapsed.count()) / 1e6;
    HttpProbeResult result;
    result.url = plan.url;
    result.final_url = std::move(final_url);
    result.method = plan.method;
    result.status = head.status;
    result.ttfb_ms = round_tenth(ms);
    result.total_ms = result.ttfb_ms;
    result.content_length = head.exact_length();
    result.ok = status_ok(head.status);
    return result;
}

boost::asio::awaitable<Result<HttpProbeResult>> http_probe(HttpProbeArgs args) {
    auto plan = plan_probe(args);
    if (!plan) co_return std::move(plan).take_error();
    auto created = http::Transfer::create(plan->url, std::string(user_agent), plan->timeout);
    if (!created) co_return std::move(created).take_error();
    auto transfer = std::move(created).value();
    if (auto following = transfer->follow_redirects(max_redirects); !following) co_return std::move(following).take_error();
    if (plan->sent == SentMethod::Head) transfer->set_head();
    if (plan->sent == SentMethod::Post)
        transfer->set_body("POST", std::make_shared<const std::vector<std::uint8_t>>(), post_headers);

    // Written on the worker thread, read here only after the outcome came.
    struct Seen {
        std::optional<http::ResponseHead> head;
        http::Clock::time_point at;
    };
    auto seen = std::make_shared<Seen>();
    transfer->on_head = [seen](const http::ResponseHead& head, http::Clock::time_point at) {
        seen->head = head;
        seen->at = at;
        // A redirect goes on to its target (curl counts and refuses more
        // than the limit); any other head is the final one.
        return head.is_redirect() ? http::Flow::Continue : http::Flow::Stop;
    };
    // Body bytes come only for a final response: the head is all we need.
    transfer->on_body = [](std::string_view) { return http::Flow::Stop; };

    const auto start = http::Clock::now();
    auto outcome = co_await http::perform(transfer);
    if (!outcome) co_return std::move(outcome).take_error();
    if (!seen->head) co_return make_error("no response");
    co_return probe_result(*plan, *seen->head, std::move(outcome->effective_url), seen->at - start);
}

}  // namespace quorvel::http_probe
