#include "services/http_probe/http_probe.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::http_probe {
namespace {

using namespace std::chrono_literals;

TEST(HttpProbePlan, MethodUrlAndTimeoutRules) {
    struct Case {
        HttpProbeArgs args;
        std::string url;
        std::string method;
        SentMethod sent;
        std::chrono::milliseconds timeout;
    };
    const std::vector<Case> cases = {
        {{"http://h/", "GET", 8000}, "http://h/", "GET", SentMethod::Get, 8000ms},
        {{"  http://h/x \n", " head ", 8000}, "http://h/x", "HEAD", SentMethod::Head, 8000ms},
        {{"http://h/", "HeAd", 8000}, "http://h/", "HEAD", SentMethod::Head, 8000ms},
        {{"http://h/", "post", 8000}, "http://h/", "POST", SentMethod::Post, 8000ms},
        // Other methods go out as GET and are echoed as typed.
        {{"http://h/", "put", 8000}, "http://h/", "PUT", SentMethod::Get, 8000ms},
        {{"http://h/", "DELETE", 8000}, "http://h/", "DELETE", SentMethod::Get, 8000ms},
        {{"http://h/", "   ", 8000}, "http://h/", "GET", SentMethod::Get, 8000ms},
        {{"http://h/", "", 8000}, "http://h/", "GET", SentMethod::Get, 8000ms},
        // "HEADS" is no HEAD.
        {{"http://h/", "heads", 8000}, "http://h/", "HEADS", SentMethod::Get, 8000ms},
        {{"http://h/", "GET", 0}, "http://h/", "GET", SentMethod::Get, 500ms},
        {{"http://h/", "GET", 100}, "http://h/", "GET", SentMethod::Get, 500ms},
        {{"http://h/", "GET", 500}, "http://h/", "GET", SentMethod::Get, 500ms},
        {{"http://h/", "GET", 501}, "http://h/", "GET", SentMethod::Get, 501ms},
    };
    for (const auto& c : cases) {
        const auto plan = plan_probe(c.args);
        ASSERT_TRUE(plan) << c.args.url << ": " << plan.error();
        EXPECT_EQ(plan->url, c.url) << c.args.method;
        EXPECT_EQ(plan->method, c.method) << c.args.method;
        EXPECT_EQ(plan->sent, c.sent) << c.args.method;
        EXPECT_EQ(plan->timeout, c.timeout) << c.args.timeout_ms;
    }
    for (const char* blank : {"", "   ", "\t\n"}) {
        const auto plan = plan_probe(HttpProbeArgs{blank, "GET", 8000});
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error(), "empty url");
    }
}

TEST(HttpProbeArgs, DefaultsForMethodAndTimeout) {
    const auto args = decode_value<HttpProbeArgs>(Json::object({{"url", "http://h/"}}));
    ASSERT_TRUE(args) << args.error();
    EXPECT_EQ(args->method, "GET");
    EXPECT_EQ(args->timeout_ms, 8000U);
    const auto short_array = decode_value<HttpProbeArgs>(Json::array({"http://h/"}));
    ASSERT_TRUE(short_array) << short_array.error();
    EXPECT_EQ(short_array->timeout_ms, 8000U);
    const auto wide = decode_value<HttpProbeArgs>(Json::object({{"url", "u"}, {"timeoutMs", 5000000000LL}}));
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error(), "invalid value: integer `5000000000`, expected u32");
    const auto no_url = decode_value<HttpProbeArgs>(Json::object({{"method", "GET"}}));
    ASSERT_FALSE(no_url);
    EXPECT_EQ(no_url.error(), "missing field `url`");
}

TEST(HttpProbeRounding, TenthsHalvesAwayFromZero) {
    struct Case {
        double in;
        double out;
    };
    const std::vector<Case> cases = {
        {12.34, 12.3}, {12.36, 12.4}, {0.25, 0.3}, {0.04, 0.0}, {0.05, 0.1}, {1000.0, 1000.0}, {7.45, 7.5},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(round_tenth(c.in), c.out) << c.in;
}

TEST(HttpProbeResult, FieldsFromTheFinalHead) {
    ProbePlan plan;
    plan.url = "http://h/a";
    plan.method = "PUT";
    struct Case {
        std::uint16_t status;
        std::vector<std::string> lengths;
        bool transfer_encoding;
        bool ok;
        std::optional<std::uint64_t> length;
    };
    const std::vector<Case> cases = {
        {200, {"512"}, false, true, 512},
        {199, {}, false, false, std::nullopt},
        {304, {}, false, true, std::nullopt},
        {399, {"0"}, false, true, 0},
        {400, {"10"}, false, false, 10},
        {404, {"10"}, false, false, 10},
        {503, {}, false, false, std::nullopt},
        {200, {"512"}, true, true, std::nullopt},          // chunked: no exact length
        {200, {"512", "512"}, false, true, 512},           // repeated, same value
        {200, {"512", "513"}, false, true, std::nullopt},  // conflicting
        {200, {"-1"}, false, true, std::nullopt},
        {200, {"12abc"}, false, true, std::nullopt},
    };
    for (const auto& c : cases) {
        http::ResponseHead head;
        head.status = c.status;
        head.content_lengths = c.lengths;
        head.has_transfer_encoding = c.transfer_encoding;
        const auto result = probe_result(plan, head, "http://h/b", 12'345'678ns);
        EXPECT_EQ(result.ok, c.ok) << c.status;
        EXPECT_EQ(result.content_length, c.length) << c.status;
        EXPECT_EQ(result.status, c.status);
        EXPECT_DOUBLE_EQ(result.ttfb_ms, 12.3);
        EXPECT_DOUBLE_EQ(result.total_ms, 12.3);
        EXPECT_EQ(result.final_url, "http://h/b");
        EXPECT_EQ(result.method, "PUT");
        EXPECT_EQ(result.url, "http://h/a");
    }
}

TEST(HttpProbeResult, KeysInOrderAndNullLength) {
    HttpProbeResult result{"http://h/", "http://h/", "GET", 200, 1.5, 1.5, std::nullopt, true};
    EXPECT_EQ(to_json_text(encode_value(result)),
              R"({"url":"http://h/","finalUrl":"http://h/","method":"GET","status":200,"ttfbMs":1.5,)"
              R"("totalMs":1.5,"contentLength":null,"ok":true})");
}

TEST(HttpHeadReader, HeadsOfAnExchange) {
    http::HeadReader reader;
    using Step = http::HeadReader::Step;
    // An interim 100, a redirect, then the final head.
    const std::vector<std::pair<std::string, Step>> lines = {
        {"HTTP/1.1 100 Continue\r\n", Step::Line},
        {"\r\n", Step::InterimEnd},
        {"HTTP/1.1 301 Moved Permanently\r\n", Step::Line},
        {"location: /next\r\n", Step::Line},
        {"Content-Length: 5\r\n", Step::Line},
        {"\r\n", Step::HeadEnd},
    };
    for (const auto& [line, step] : lines) EXPECT_EQ(reader.feed(line), step) << line;
    EXPECT_EQ(reader.head().status, 301);
    EXPECT_TRUE(reader.head().is_redirect());
    EXPECT_EQ(reader.head().exact_length(), 5U);

    EXPECT_EQ(reader.feed("HTTP/2 200\r\n"), Step::Line);
    EXPECT_EQ(reader.feed("transfer-encoding: chunked\r\n"), Step::Line);
    EXPECT_EQ(reader.feed("CONTENT-LENGTH: 9\r\n"), Step::Line);
    EXPECT_EQ(reader.feed("\r\n"), Step::HeadEnd);
    EXPECT_EQ(reader.head().status, 200);
    EXPECT_FALSE(reader.head().is_redirect());
    EXPECT_EQ(reader.head().exact_length(), std::nullopt);
    // A blank line after the trailers opens nothing.
    EXPECT_EQ(reader.feed("\r\n"), Step::Line);
}

TEST(HttpHeadReader, ThreeHundredWithoutLocationIsFinal) {
    http::HeadReader reader;
    reader.feed("HTTP/1.1 304 Not Modified\r\n");
    reader.feed("Location:   \r\n");
    EXPECT_EQ(reader.feed("\r\n"), http::HeadReader::Step::HeadEnd);
    EXPECT_FALSE(reader.head().is_redirect());
}

}  // namespace
}  // namespace quorvel::http_probe
