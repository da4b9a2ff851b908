#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "shell/bridge.hpp"

namespace quorvel::shell {
namespace {

constexpr std::string_view token = "3f1c0a9e5b7d4c2e8f6a1b3c5d7e9f0a2b4c6d8e0f1a3b5c7d9e1f3a5b7c9d0e";

TEST(ShellBridgeOrigin, OnlyOurOwnPages) {
    struct Row {
        std::string_view uri;
        bool accepted;
    };
    const Row rows[] = {
        {"quorvel://app/", true},
        {"quorvel://app", true},
        {"quorvel://app/scan?range=10.0.0.0/24#top", true},
        {"quorvel://app?x", true},
        {"quorvel://evil/", false},
        {"quorvel://app.evil/", false},     // a longer host that starts like ours
        {"quorvel://app@evil/", false},     // user info: the host is "evil"
        {"quorvel://app:8080/", false},
        {"quorvel://apps/", false},
        {"QUORVEL://app/", false},          // WebKit hands the scheme lower-case; anything else is not us
        {"https://app/", false},
#ifdef QUORVEL_DEV_SERVER_URL
        {QUORVEL_DEV_SERVER_URL "/", true},  // a development build's one extra origin
        {QUORVEL_DEV_SERVER_URL ".evil/", false},
#else
        {"http://127.0.0.1:15173/", false},  // the dev server, in a normal build
#endif
        {"file:///usr/share/quorvel/index.html", false},
        {"about:blank", false},
        {"data:text/html,<script>1</script>", false},
        {"blob:quorvel://app/5e1c", false},
        {"", false},
    };
    for (const auto& row : rows) EXPECT_EQ(accepts_origin(row.uri), row.accepted) << row.uri;
}

TEST(ShellBridgeOrigin, NavigationAlsoAllowsOurOwnBlobs) {
    EXPECT_TRUE(accepts_navigation("quorvel://app/scan"));
    EXPECT_TRUE(accepts_navigation("blob:quorvel://app/5e1c-77"));
    EXPECT_FALSE(accepts_navigation("blob:https://evil.example/5e1c"));
    EXPECT_FALSE(accepts_navigation("blob:quorvel://app.evil/5e1c"));
    EXPECT_FALSE(accepts_navigation("blob:blob:quorvel://app/x"));
    EXPECT_FALSE(accepts_navigation("https://example.com/"));
    EXPECT_FALSE(accepts_navigation("data:text/html,hi"));
}

TEST(ShellBridgeOrigin, TheWindowOpensOurRoot) {
#ifdef QUORVEL_DEV_SERVER_URL
    EXPECT_EQ(start_uri(), QUORVEL_DEV_SERVER_URL "/");
#else
    EXPECT_EQ(start_uri(), "quorvel://app/");
#endif
    EXPECT_TRUE(accepts_origin(start_uri()));
}

TEST(ShellAssetPath, OfOurSchemeOnly) {
    struct Row {
        std::string_view uri;
        std::optional<std::string> path;
    };
    const Row rows[] = {
        {"quorvel://app/", "/"},
        {"quorvel://app", "/"},
        {"quorvel://app/_app/immutable/entry/start.CO5qTEC1.js", "/_app/immutable/entry/start.CO5qTEC1.js"},
        {"quorvel://app/index.html?v=2", "/index.html"},
        {"quorvel://app/scan#hosts", "/scan"},
        {"quorvel://app/a.js#frag?not-a-query", "/a.js"},
        {"quorvel://app?only-query", "/"},
        {"quorvel://other/index.html", std::nullopt},
        {"quorvel://app.other/index.html", std::nullopt},
        {"http://app/index.html", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(app_asset_path(row.uri), row.path) << row.uri;
}

std::string message_with(std::string_view fields) {
    return std::string(R"({"token":")") + std::string(token) + "\"" + std::string(fields) + "}";
}

TEST(ShellBridgeMessage, AGoodCall) {
    const auto message = parse_bridge_message(message_with(R"(,"id":7,"cmd":"save_config","args":{"config":{"a":1}})"), token);
    ASSERT_TRUE(message.ok()) << message.error();
    EXPECT_EQ(message->id, 7U);
    EXPECT_EQ(message->cmd, "save_config");
    ASSERT_TRUE(std::holds_alternative<Json>(message->body));
    EXPECT_EQ(std::get<Json>(message->body), Json::parse(R"({"config":{"a":1}})"));
}

TEST(ShellBridgeMessage, ABytesCall) {
    // "AAEC/w==" is the bytes 00 01 02 FF.
    const auto message = parse_bridge_message(message_with(R"(,"id":1,"cmd":"upload","bytes":"AAEC/w==")"), token);
    ASSERT_TRUE(message.ok()) << message.error();
    ASSERT_TRUE(std::holds_alternative<BytesPayload>(message->body));
    EXPECT_EQ(std::get<BytesPayload>(message->body).bytes, std::string("\x00\x01\x02\xFF", 4));
}

TEST(ShellBridgeMessage, Refused) {
    struct Row {
        const char* why;
        std::string text;
    };
    const Row rows[] = {
        {"wrong token", R"({"token":"0000","id":1,"cmd":"get_config","args":{}})"},
        {"token one digit off",
         R"({"token":"3f1c0a9e5b7d4c2e8f6a1b3c5d7e9f0a2b4c6d8e0f1a3b5c7d9e1f3a5b7c9d0f","id":1,"cmd":"x","args":{}})"},
        {"token a prefix of ours", R"({"token":"3f1c0a9e","id":1,"cmd":"get_config","args":{}})"},
        {"no token", R"({"id":1,"cmd":"get_config","args":{}})"},
        {"token not a string", R"({"token":1,"id":1,"cmd":"get_config","args":{}})"},
        {"malformed JSON", R"({"token":")" + std::string(token) + R"(","id":1,"cmd":"get_config","args":{)"},
        {"not an object", R"(["get_config"])"},
        {"empty", ""},
        {"no id", message_with(R"(,"cmd":"get_config","args":{})")},
        {"negative id", message_with(R"(,"id":-1,"cmd":"get_config","args":{})")},
        {"fractional id", message_with(R"(,"id":1.5,"cmd":"get_config","args":{})")},
        {"no cmd", message_with(R"(,"id":1,"args":{})")},
        {"cmd not a string", message_with(R"(,"id":1,"cmd":["get_config"],"args":{})")},
        {"no args", message_with(R"(,"id":1,"cmd":"get_config")")},
        {"args an array", message_with(R"(,"id":1,"cmd":"get_config","args":[1])")},
        {"both args and bytes", message_with(R"(,"id":1,"cmd":"x","args":{},"bytes":"")")},
        {"bad base64", message_with(R"(,"id":1,"cmd":"x","bytes":"@@@")")},
        {"invalid UTF-8", message_with(",\"id\":1,\"cmd\":\"\xC3\",\"args\":{}")},
    };
    for (const auto& row : rows) EXPECT_FALSE(parse_bridge_message(row.text, token).ok()) << row.why;
}

TEST(ShellBridgeMessage, LoneSurrogateEscapesBecomeTheReplacementCharacter) {
    struct Row {
        const char* why;
        const char* json;
        const char* expected;
    };
    const Row rows[] = {
        {"lone high", R"("\ud800")", R"("\ufffd")"},
        {"lone low", R"("\udc00")", R"("\ufffd")"},
        {"upper-case hex", R"("\uD800x")", R"("\ufffdx")"},
        {"high at the end of the text", R"("a\ud800)", R"("a\ufffd)"},
        {"reversed pair", R"("\udc00\ud800")", R"("\ufffd\ufffd")"},
        {"high before a plain escape", R"("\ud800\u0041")", R"("\ufffd\u0041")"},
        {"high before a pair", R"("\ud800\ud83d\ude00")", R"("\ufffd\ud83d\ude00")"},
        // A valid pair is one character and must stay as it is.
        {"valid pair", R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
        // An escaped backslash followed by "ud800" is text, not an escape.
        {"escaped backslash", R"("\\ud800")", R"("\\ud800")"},
        {"plain text", R"({"a":"b\n\"c"})", R"({"a":"b\n\"c"})"},
    };
    for (const auto& row : rows) EXPECT_EQ(replace_lone_surrogate_escapes(row.json), row.expected) << row.why;
}

TEST(ShellBridgeMessage, ALoneSurrogateArgumentReachesTheCommandAsReplacement) {
    const auto message = parse_bridge_message(message_with(R"(,"id":3,"cmd":"get_config","args":{"kind":"a\ud800b"})"), token);
    ASSERT_TRUE(message.ok()) << message.error();
    EXPECT_EQ(std::get<Json>(message->body).at("kind"), "a\xEF\xBF\xBD" "b");
    const auto pair = parse_bridge_message(message_with(R"(,"id":4,"cmd":"get_config","args":{"kind":"\ud83d\ude00"})"), token);
    ASSERT_TRUE(pair.ok()) << pair.error();
    EXPECT_EQ(std::get<Json>(pair->body).at("kind"), "\xF0\x9F\x98\x80");
    const auto name = parse_bridge_message(message_with(R"(,"id":5,"cmd":"\udfff","args":{})"), token);
    ASSERT_TRUE(name.ok()) << name.error();
    EXPECT_EQ(name->cmd, "\xEF\xBF\xBD");
}

TEST(ShellBridgeMessage, ARefusedCallOfOurPageIsStillAnswered) {
    struct Row {
        const char* why;
        std::string text;
        std::optional<std::uint64_t> call_id;
    };
    const Row rows[] = {
        {"malformed JSON with an id", R"({"token":")" + std::string(token) + R"(","id":12,"cmd":"get_config","args":{)", 12},
        {"malformed JSON, no id", R"({"token":")" + std::string(token) + R"(","cmd":"get_config","args":{)", std::nullopt},
        {"malformed JSON, id cut off", R"({"token":")" + std::string(token) + R"(","id":12)", std::nullopt},
        {"malformed JSON, wrong token", R"({"token":"0000","id":12,"cmd":"get_config","args":{)", std::nullopt},
        {"invalid UTF-8", message_with(",\"id\":9,\"cmd\":\"\xC3\",\"args\":{}"), 9},
        {"args an array", message_with(R"(,"id":8,"cmd":"get_config","args":[1])"), 8},
        {"bad base64", message_with(R"(,"id":7,"cmd":"x","bytes":"@@@")"), 7},
        {"no id", message_with(R"(,"cmd":"get_config","args":{})"), std::nullopt},
        {"wrong token", R"({"token":"0000","id":1,"cmd":"get_config","args":{}})", std::nullopt},
        {"not an object", R"(["get_config"])", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_FALSE(parse_bridge_message(row.text, token).ok()) << row.why;
        EXPECT_EQ(refused_call_id(row.text, token), row.call_id) << row.why;
    }
}

TEST(ShellBridgeMessage, AnEmptyExpectedTokenAcceptsNothing) {
    EXPECT_FALSE(parse_bridge_message(R"({"token":"","id":1,"cmd":"get_config","args":{}})", "").ok());
}

// The script is `prefix` + one literal + `suffix`; the literal must read back
// as exactly the text that went in, and nothing of the text may end up outside.
std::string literal_between(const std::string& script, std::string_view prefix, std::string_view suffix) {
    EXPECT_TRUE(script.starts_with(prefix)) << script;
    EXPECT_TRUE(script.ends_with(suffix)) << script;
    return script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
}

TEST(ShellBridgeScripts, AnErrorTextCannotBreakOut) {
    const std::string gotcha = R"("); alert("gotcha)";
    const std::string script = reply_script(7, Answer::failure(gotcha));
    const std::string literal = literal_between(script, "window.__quorvel_reply(7,false,", ");");
    const Json parsed = Json::parse(literal);  // throws, failing the test, if the text escaped the literal
    ASSERT_TRUE(parsed.is_string());
    EXPECT_EQ(parsed.get<std::string>(), gotcha);
}

// An event as the page gets it: its name and its payload's JSON text.
struct PageEvent {
    std::string name;
    std::string payload_json;
};

std::vector<PendingEvent> pending_events(const std::vector<PageEvent>& events) {
    std::vector<PendingEvent> pending;
    for (const auto& event : events) pending.push_back(pending_event(event.name, event.payload_json));
    return pending;
}

// The events a batch script carries, read back as the page would get them:
// the script must be exactly one call with one array literal of strings.
std::vector<PageEvent> events_of(const std::string& script) {
    const std::string literal = literal_between(script, "window.__quorvel_events(", ");");
    const Json list = Json::parse(literal);  // throws, failing the test, if a text escaped its literal
    EXPECT_TRUE(list.is_array());
    EXPECT_EQ(list.size() % 2, 0U);
    std::vector<PageEvent> events;
    for (std::size_t at = 0; at + 1 < list.size(); at += 2) {
        events.push_back({list[at].get<std::string>(), list[at + 1].get<std::string>()});
    }
    return events;
}

TEST(ShellBridgeScripts, HostileTextsStayInsideTheirLiteral) {
    const std::string texts[] = {
        "</script><script>alert(1)</script>",
        "<!-- hidden",
        "line\xE2\x80\xA8separator\xE2\x80\xA9paragraph",
        "back\\slash \" quote ' apostrophe `tick` ${x}",
        std::string("nul\0and\x01\x1f\x7f", 10),
        "\n\r\t",
    };
    for (const auto& text : texts) {
        const auto scripts = event_batch_scripts(pending_events({{"probe:host", text}}), 1 << 20);
        ASSERT_EQ(scripts.size(), 1U);
        const std::string& script = scripts[0];
        EXPECT_EQ(script.find("</"), std::string::npos) << script;
        EXPECT_EQ(script.find("<!--"), std::string::npos) << script;
        EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos) << script;
        EXPECT_EQ(script.find("\xE2\x80\xA9"), std::string::npos) << script;
        for (const char c : script) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << script;
        const auto got = events_of(script);
        ASSERT_EQ(got.size(), 1U);
        EXPECT_EQ(got[0].name, "probe:host");
        EXPECT_EQ(got[0].payload_json, text);
    }
}

TEST(ShellBridgeEventBatch, EveryEventArrivesOnceInOrderWithItsTextIntact) {
    const std::vector<PageEvent> events = {
        {"probe:host", R"({"host":{"ip":"10.0.0.1"},"taskId":"probe-1"})"},
        {"ping:update", R"("); alert("gotcha"); (")"},
        {"probe:host", "</script><script>alert(1)</script>"},
        {"traceroute:hop", "line\xE2\x80\xA8separator"},
        {"probe:done", R"({"cancelled":false,"taskId":"probe-1"})"},
    };
    const auto scripts = event_batch_scripts(pending_events(events), 1 << 20);
    ASSERT_EQ(scripts.size(), 1U);
    const auto got = events_of(scripts[0]);
    ASSERT_EQ(got.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(got[i].name, events[i].name) << i;
        EXPECT_EQ(got[i].payload_json, events[i].payload_json) << i;
    }
    EXPECT_EQ(scripts[0].find("</"), std::string::npos);
}

TEST(ShellBridgeEventBatch, ScriptsStayWithinTheBoundAndKeepTheOrder) {
    std::vector<PageEvent> events;
    for (int i = 0; i < 300; ++i) events.push_back({"ping:update", R"({"seq":)" + std::to_string(i) + "}"});
    events.push_back({"probe:host", std::string(5000, 'x')});  // larger than the bound: alone
    events.push_back({"probe:done", "{}"});
    struct Row {
        std::size_t bound;
        std::size_t least_scripts;
    };
    const Row rows[] = {{1 << 20, 1}, {1000, 12}, {64, 150}};
    for (const auto& row : rows) {
        const auto scripts = event_batch_scripts(pending_events(events), row.bound);
        EXPECT_GE(scripts.size(), row.least_scripts) << row.bound;
        std::vector<PageEvent> got;
        for (const auto& script : scripts) {
            const auto carried = events_of(script);
            EXPECT_FALSE(carried.empty()) << row.bound;
            if (carried.size() > 1) {
                EXPECT_LE(script.size(), row.bound) << row.bound;
            }
            got.insert(got.end(), carried.begin(), carried.end());
        }
        ASSERT_EQ(got.size(), events.size()) << row.bound;
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(got[i].name, events[i].name) << row.bound << " at " << i;
            EXPECT_EQ(got[i].payload_json, events[i].payload_json) << row.bound << " at " << i;
        }
    }
}

TEST(ShellBridgeEventBatch, NoEventsNoScript) { EXPECT_TRUE(event_batch_scripts({}, 1 << 20).empty()); }

TEST(ShellBridgeScripts, InvalidUtf8IsReplacedNotPassedOn) {
    const std::string literal = js_string_literal("host\xFF\xFEname");
    EXPECT_EQ(Json::parse(literal).get<std::string>(), "host\xEF\xBF\xBD\xEF\xBF\xBDname");
}

TEST(ShellBridgeScripts, ASuccessCarriesTheJsonText) {
    const std::string script = reply_script(42, Answer::success(R"({"hosts":["a"],"n":1})"));
    const std::string literal = literal_between(script, "window.__quorvel_reply(42,true,", ");");
    EXPECT_EQ(Json::parse(Json::parse(literal).get<std::string>()), Json::parse(R"({"hosts":["a"],"n":1})"));
}

TEST(ShellBridgeUserScript, CarriesTheTokenAndEveryShellCommand) {
    const std::string script = bridge_user_script(token);
    EXPECT_NE(script.find("const token = \"" + std::string(token) + "\";"), std::string::npos);
    EXPECT_EQ(script.find("@TOKEN@"), std::string::npos);
    for (int i = 0; i <= static_cast<int>(ShellCommand::AppVersion); ++i) {
        const auto name = shell_command_name(static_cast<ShellCommand>(i));
        EXPECT_NE(script.find("'" + std::string(name) + "'"), std::string::npos) << name;
    }
}

TEST(ShellBridgeUserScript, ATokenCannotInjectCode) {
    const std::string script = bridge_user_script(R"("; alert("gotcha"); ")");
    EXPECT_NE(script.find(R"(const token = "\"; alert(\"gotcha\"); \"";)"), std::string::npos);
}

TEST(ShellBridgeToken, RandomHex) {
    const std::string first = make_bridge_token();
    const std::string second = make_bridge_token();
    EXPECT_EQ(first.size(), 64U);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, second);
}

TEST(ShellCommands, NamesRoundTripAndMatchExactly) {
    std::set<std::string_view> names;
    for (int i = 0; i <= static_cast<int>(ShellCommand::AppVersion); ++i) {
        const auto command = static_cast<ShellCommand>(i);
        const auto name = shell_command_name(command);
        EXPECT_TRUE(is_shell_command_name(name)) << name;
        EXPECT_EQ(parse_shell_command(name), command) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 13U);
    EXPECT_EQ(parse_shell_command("plugin:window|Minimize"), std::nullopt);
    EXPECT_EQ(parse_shell_command("plugin:window|minimize "), std::nullopt);
    EXPECT_EQ(parse_shell_command("minimize"), std::nullopt);
    // Unknown names of the shell's namespace are still the shell's to answer.
    EXPECT_TRUE(is_shell_command_name("plugin:window|fly"));
    EXPECT_FALSE(is_shell_command_name("get_config"));
    EXPECT_EQ(command_not_found_text("get_confi"), "Command get_confi not found");
}

TEST(ShellBackgroundColor, Arguments) {
    struct Row {
        const char* args;
        std::optional<Rgba> color;
    };
    const Row rows[] = {
        {R"({"color":[18,18,18,255]})", Rgba{18, 18, 18, 255}},
        {R"({"color":[250,250,250]})", Rgba{250, 250, 250, 255}},
        {R"({"color":[0,0,0,0]})", Rgba{0, 0, 0, 0}},
        {R"({"color":[256,0,0,255]})", std::nullopt},
        {R"({"color":[-1,0,0,255]})", std::nullopt},
        {R"({"color":[1.5,0,0,255]})", std::nullopt},
        {R"({"color":["18",0,0,255]})", std::nullopt},
        {R"({"color":[1,2]})", std::nullopt},
        {R"({"color":[1,2,3,4,5]})", std::nullopt},
        {R"({"color":"#121212"})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& row : rows) {
        const auto color = parse_background_color(Json::parse(row.args));
        ASSERT_EQ(color.ok(), row.color.has_value()) << row.args;
        if (!row.color) continue;
        EXPECT_EQ(color->red, row.color->red) << row.args;
        EXPECT_EQ(color->green, row.color->green) << row.args;
        EXPECT_EQ(color->blue, row.color->blue) << row.args;
        EXPECT_EQ(color->alpha, row.color->alpha) << row.args;
    }
    const auto missing = parse_background_color(Json::object());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(),
              "invalid args `color` for command `set_background_color`: command set_background_color missing "
              "required key color");
    EXPECT_FALSE(parse_background_color(BytesPayload{"\x12\x12\x12\xff"}).ok());
}

TEST(ShellContentSecurityPolicy, TheTablesOwnWins) {
    const AssetTable plain;
    EXPECT_EQ(content_security_policy_for(plain), default_content_security_policy());
    EXPECT_NE(default_content_security_policy().find("object-src 'none'"), std::string_view::npos);
    EXPECT_NE(default_content_security_policy().find("script-src 'self';"), std::string_view::npos);
    AssetTable hashed;
    hashed.content_security_policy = "default-src 'self'; script-src 'self' 'sha256-abc='";
    EXPECT_EQ(content_security_policy_for(hashed), hashed.content_security_policy);
}

}  // namespace
}  // namespace quorvel::shell
