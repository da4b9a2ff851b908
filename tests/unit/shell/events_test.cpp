#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_shell.hpp"

namespace quorvel::shell {
namespace {

TEST(ShellEventName, Characters) {
    struct Row {
        std::string_view name;
        bool valid;
    };
    const Row rows[] = {
        {"probe:host", true},
        {"update-download-progress", true},
        {"a/b_c:d-e", true},
        {"ping2", true},
        {"\xC3\xA9v\xC3\xA9nement", true},    // "événement": non-ASCII letters
        {"\xE4\xBA\x8B\xE4\xBB\xB6", true},   // CJK letters (category Lo)
        {"\xD9\xA3", true},                   // ARABIC-INDIC DIGIT THREE (Nd)
        {"\xE2\x85\xA0", true},               // ROMAN NUMERAL ONE (Nl)
        {"\xC2\xBD", true},                   // VULGAR FRACTION ONE HALF (No)
        {"", true},                           // holds no illegal character
        {"probe host", false},
        {"probe.host", false},
        {"probe\nhost", false},
        {"probe\thost", false},
        {"emoji\xF0\x9F\x98\x80", false},     // So, a symbol
        {"a\xCC\x81", false},                 // a combining mark (Mn) is no letter
        {"\xE2\x80\xA8", false},              // LINE SEPARATOR
        {std::string_view("a\0b", 3), false},
        {"bad\xC3", false},                   // truncated UTF-8
        {"\xC0\xAF", false},                  // overlong '/' must not pass as '/'
    };
    for (const auto& row : rows) {
        EXPECT_EQ(is_valid_event_name(row.name), row.valid) << '"' << row.name << '"';
    }
}

TEST(ShellEmit, AJsonPayloadArrivesSorted) {
    FakeAppHandle app;
    Json payload = Json::object();
    payload["taskId"] = "probe-1";
    payload["cancelled"] = false;
    ASSERT_TRUE(app.emit_event("probe:done", payload).ok());
    const auto events = app.events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].name, "probe:done");
    EXPECT_EQ(events[0].payload_json, R"({"cancelled":false,"taskId":"probe-1"})");
}

TEST(ShellEmit, ARecordKeepsItsFieldOrder) {
    FakeAppHandle app;
    OrderedJson record;
    record["taskId"] = "ping-3";
    record["host"] = "10.0.0.1";
    record["alive"] = true;
    ASSERT_TRUE(app.emit_record("ping:update", record).ok());
    ASSERT_EQ(app.events().size(), 1U);
    EXPECT_EQ(app.events()[0].payload_json, R"({"taskId":"ping-3","host":"10.0.0.1","alive":true})");
}

TEST(ShellEmit, ANullPayload) {
    FakeAppHandle app;
    ASSERT_TRUE(app.emit_record("app:close-prompt", OrderedJson(nullptr)).ok());
    ASSERT_EQ(app.events().size(), 1U);
    EXPECT_EQ(app.events()[0].payload_json, "null");
}

TEST(ShellEmit, AnIllegalNameDeliversNothing) {
    FakeAppHandle app;
    int heard = 0;
    app.listen("probe host", [&](std::string_view) { ++heard; });
    const auto sent = app.emit_event("probe host", Json::object());
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), "only alphanumeric, '-', '/', ':', '_' permitted for event names");
    const auto record = app.emit_record("a.b", OrderedJson::object());
    ASSERT_FALSE(record.ok());
    EXPECT_EQ(record.error(), sent.error());
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(heard, 0);
}

TEST(ShellEmit, ListenersOfTheNameHearAfterTheViews) {
    FakeAppHandle app;
    std::vector<std::string> heard;
    std::size_t delivered_before = 0;
    app.listen("app:close-prompt", [&](std::string_view payload) {
        delivered_before = app.events().size();
        heard.emplace_back(payload);
    });
    app.listen("app:close-prompt", [&](std::string_view payload) { heard.emplace_back("second " + std::string(payload)); });
    app.listen("other", [&](std::string_view) { heard.emplace_back("wrong listener"); });
    ASSERT_TRUE(app.emit_event("app:close-prompt", Json{{"b", 1}, {"a", 2}}).ok());
    ASSERT_EQ(heard.size(), 2U);
    EXPECT_EQ(heard[0], R"({"a":2,"b":1})");
    EXPECT_EQ(heard[1], R"(second {"a":2,"b":1})");
    EXPECT_EQ(delivered_before, 1U);
}

TEST(ShellEmit, AListenerMayEmitInTurn) {
    FakeAppHandle app;
    app.listen("first", [&](std::string_view) { (void)app.emit_event("second", Json(1)); });
    ASSERT_TRUE(app.emit_event("first", Json(0)).ok());
    ASSERT_EQ(app.events().size(), 2U);
    EXPECT_EQ(app.events()[1].name, "second");
}

}  // namespace
}  // namespace quorvel::shell
