#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace quorvel {
namespace {

constexpr std::string_view replacement_bytes = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

struct Utf8Case {
    std::string bytes;
    std::string valid;  // what to_valid_utf8 makes of them
};

TEST(Json, InvalidUtf8IsReplacedNotThrown) {
    const std::string replacement(replacement_bytes);
    // Each invalid sequence becomes U+FFFD per maximal ill-formed part, and
    // the bytes around it survive.
    const std::vector<Utf8Case> cases = {
        {"a\xE2\x82"
         "b",
         "a" + replacement + "b"},                                  // sequence cut short before an ASCII byte
        {"x\xF0\x9F\x98", "x" + replacement},                       // cut short by the end of the text
        {"\xC0\xAF", replacement + replacement},                    // overlong "/"
        {"\xED\xA0\x80", replacement + replacement + replacement},  // UTF-16 surrogate
        {"\xE0\x80\xAF", replacement + replacement + replacement},  // overlong 3-byte "/"
        {"\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},  // above U+10FFFF
        {"\x80", replacement},                                                        // lone continuation byte
        {"\xFF", replacement},                                                        // byte that never occurs in UTF-8
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // é € 😀 kept
        {std::string("q\"\\\n\x01\0z", 7), std::string("q\"\\\n\x01\0z", 7)},  // escaped bytes come back intact
    };
    for (const auto& c : cases) {
        std::string text;
        ASSERT_NO_THROW(text = to_json_text(Json(c.bytes)));
        EXPECT_EQ(text, Json(c.valid).dump()) << "bytes: " << Json(c.valid).dump();
        EXPECT_EQ(to_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.valid);  // the check and the repair agree
    }
}

TEST(Json, InvalidUtf8InKeysAndOrderedValues) {
    const std::string replacement(replacement_bytes);
    OrderedJson ordered;
    ordered["name\xFF"] = "host\xC3";
    EXPECT_EQ(to_json_text(ordered), "{\"name" + replacement + "\":\"host" + replacement + "\"}");
    EXPECT_EQ(to_pretty_json_text(ordered), "{\n  \"name" + replacement + "\": \"host" + replacement + "\"\n}");
}

TEST(Json, PlainJsonSortsKeysOrderedJsonKeepsInsertion) {
    Json sorted;
    sorted["taskId"] = "probe-1";
    sorted["host"] = "10.0.0.2";
    OrderedJson ordered;
    ordered["taskId"] = "probe-1";
    ordered["host"] = "10.0.0.2";
    EXPECT_EQ(to_json_text(sorted), R"({"host":"10.0.0.2","taskId":"probe-1"})");
    EXPECT_EQ(to_json_text(ordered), R"({"taskId":"probe-1","host":"10.0.0.2"})");
}

struct FloatCase {
    double value;
    std::string text;
};

TEST(Json, FloatsInShortestRoundTripFormNonFiniteAsNull) {
    const std::vector<FloatCase> cases = {
        {5.0, "5.0"},  // a whole number keeps one decimal
        {0.1, "0.1"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-12.25, "-12.25"},
        {1e15, "1000000000000000.0"},
        {1234567890123456.7, "1234567890123456.8"},
        {1e16, "1e16"},  // exponent form: no plus sign, no padding
        {1.5e16, "1.5e16"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {-1.5e-7, "-1.5e-7"},
        {1e300, "1e300"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        const std::string text = to_json_text(Json(c.value));
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(to_json_text(OrderedJson::array({c.value})), "[" + c.text + "]");
        if (std::isfinite(c.value)) {
            EXPECT_EQ(Json::parse(text).get<double>(), c.value) << text << " reads back";
        }
    }
}

TEST(Json, IntegersAndEscapes) {
    Json value;
    value["big"] = std::numeric_limits<std::uint64_t>::max();
    value["low"] = std::numeric_limits<std::int64_t>::min();
    value["text"] = "tab\t \"q\" \\ \b\f\r\n \x1f \x7f";
    value["empty"] = Json::object();
    value["none"] = Json::array();
    EXPECT_EQ(to_json_text(value), R"({"big":18446744073709551615,"empty":{},"low":-9223372036854775808,)"
                                   R"("none":[],"text":"tab\t \"q\" \\ \b\f\r\n \u001f )"
                                   "\x7f"
                                   R"("})");
}

TEST(Json, PrettyFormHasTwoSpaceIndentAndNoFinalNewline) {
    OrderedJson config;
    config["localeMode"] = "system";
    config["pingAlertLossPercent"] = 5.0;
    config["list"] = OrderedJson::array({1});
    EXPECT_EQ(to_pretty_json_text(config),
              "{\n  \"localeMode\": \"system\",\n  \"pingAlertLossPercent\": 5.0,\n  \"list\": [\n    1\n  ]\n}");
}

}  // namespace
}  // namespace quorvel
