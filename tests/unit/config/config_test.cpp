#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "commands/config.hpp"
#include "base/json.hpp"
#include "base/request.hpp"
#include "support/fake_shell.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The six required texts, as the start of an object; a case continues it on
// line 2 so that its column reads straight off the line.
const std::string six = R"({"localeMode":"system","locale":"en-US","themeMode":"light","theme":"dark",)"
                        R"("defaultCidr":"10.0.0.0/24","pingMode":"tcp")";

std::string with_line(const std::string& line) { return six + ",\n" + line + "}"; }

const std::string default_text = R"({
  "localeMode": "system",
  "locale": "zh-CN",
  "themeMode": "system",
  "theme": "dark",
  "defaultCidr": "192.168.1.0/24",
  "scanConcurrency": 64,
  "pingIntervalSecs": 1,
  "pingMode": "icmp",
  "pingTcpPort": 443,
  "pingChartDurationMins": 10,
  "pingAlertEnabled": true,
  "pingAlertLossPercent": 5.0,
  "pingAlertSpikeWindow": 3,
  "pingAlertSound": true,
  "pingAlertNotify": true,
  "closeBehavior": "ask",
  "autoUpdate": true,
  "ignoredUpdateVersion": ""
})";

// The error text, or "ok " and the record's compact JSON.
std::string file_outcome(const std::string& text) {
    auto config = read_config_text(text);
    if (!config) return config.error();
    return "ok " + to_json_text(encode_record(*config));
}

// The record of `six` followed by the given compact members and defaults for
// the rest, as compact JSON.
std::string ok_six_with(const std::string& overrides_json) {
    OrderedJson expected = encode_record(AppConfig{
        .locale_mode = "system",
        .locale = "en-US",
        .theme_mode = "light",
        .theme = "dark",
        .default_cidr = "10.0.0.0/24",
        .ping_mode = "tcp",
    });
    const OrderedJson overrides = OrderedJson::parse(overrides_json);
    for (const auto& item : overrides.items()) expected[item.key()] = item.value();
    return "ok " + to_json_text(expected);
}

struct TextCase {
    std::string text;
    std::string expected;
};

TEST(ConfigText, DecodingTextsAndPositions) {
    const std::vector<TextCase> cases = {
        // The object form: required texts, defaults, nulls.
        {"{}", "missing field `localeMode` at line 1 column 2"},
        {R"({"localeMode":"system"})", "missing field `locale` at line 1 column 23"},
        {six + "}", ok_six_with("{}")},
        {with_line(R"("scanConcurrency": null, "pingIntervalSecs": null, "pingTcpPort": null,)"
                   R"( "pingChartDurationMins": null, "pingAlertLossPercent": null, "pingAlertSpikeWindow": null)"),
         ok_six_with("{}")},
        {"{\"localeMode\":\"system\",\n\"locale\": null}", "invalid type: null, expected a string at line 2 column 14"},
        {with_line(R"("pingAlertEnabled": null)"), "invalid type: null, expected a boolean at line 2 column 24"},
        {with_line(R"("autoUpdate": null)"), "invalid type: null, expected a boolean at line 2 column 18"},
        {with_line(R"("closeBehavior": null)"), "invalid type: null, expected a string at line 2 column 21"},
        {with_line(R"("ignoredUpdateVersion": null)"), "invalid type: null, expected a string at line 2 column 28"},
        {with_line(R"("closeBehavior": "minimize", "ignoredUpdateVersion": "0.4.0", "autoUpdate": false)"),
         ok_six_with(R"({"closeBehavior":"minimize","autoUpdate":false,"ignoredUpdateVersion":"0.4.0"})")},

        // Widths: u16 and u32 bounds, signs, whole floats.
        {with_line(R"("pingTcpPort": 70000)"), "invalid value: integer `70000`, expected u16 at line 2 column 20"},
        {with_line(R"("pingTcpPort": -1)"), "invalid value: integer `-1`, expected u16 at line 2 column 17"},
        {with_line(R"("pingTcpPort": 65535)"), ok_six_with(R"({"pingTcpPort":65535})")},
        {with_line(R"("scanConcurrency": 4294967295, "pingIntervalSecs": 0)"),
         ok_six_with(R"({"scanConcurrency":4294967295,"pingIntervalSecs":0})")},
        {with_line(R"("scanConcurrency": 4294967296)"),
         "invalid value: integer `4294967296`, expected u32 at line 2 column 29"},
        {with_line(R"("scanConcurrency": 1.0)"),
         "invalid type: floating point `1.0`, expected u32 at line 2 column 22"},
        {with_line(R"("scanConcurrency": "64")"), "invalid type: string \"64\", expected u32 at line 2 column 23"},
        // The percentage takes any number, an integer as a float.
        {with_line(R"("pingAlertLossPercent": 7)"), ok_six_with(R"({"pingAlertLossPercent":7.0})")},
        {with_line(R"("pingAlertLossPercent": 0.25e1)"), ok_six_with(R"({"pingAlertLossPercent":2.5})")},
        {with_line(R"("pingAlertLossPercent": "5")"), "invalid type: string \"5\", expected f64 at line 2 column 27"},
        {with_line(R"("pingAlertLossPercent": 1e400)"), "number out of range at line 2 column 29"},
        {with_line(R"("pingAlertEnabled": 1)"), "invalid type: integer `1`, expected a boolean at line 2 column 21"},
        // A container where a scalar belongs is refused before it is read:
        // the position is that of the last byte before it.
        {with_line(R"("closeBehavior": [1, 2])"), "invalid type: sequence, expected a string at line 2 column 17"},
        {with_line(R"("pingTcpPort": {"a": 1})"), "invalid type: map, expected u16 at line 2 column 15"},

        // Unknown keys are skipped, however deep; given twice they are fine.
        {with_line(R"("extra": {"deep": [1, {"x": null}]}, "extra": 2)"), ok_six_with("{}")},
        // A known key twice is not, even with the same value.
        {with_line(R"("theme": "dark")"), "duplicate field `theme` at line 2 column 7"},
        {with_line(R"("pingTcpPort": 1, "pingTcpPort": 1)"), "duplicate field `pingTcpPort` at line 2 column 31"},

        // The array form: short arrays take defaults up to the first required field.
        {"[]", "invalid length 0, expected struct AppConfig with 18 elements at line 1 column 2"},
        {R"(["a","b","c","d","e"])",
         "invalid length 7, expected struct AppConfig with 18 elements at line 1 column 21"},
        {R"(["system","en-US","light","dark","10.0.0.0/24",1,2,"tcp"])",
         ok_six_with(R"({"scanConcurrency":1,"pingIntervalSecs":2})")},
        {R"(["system","en-US","light","dark","10.0.0.0/24",64,1,"tcp",22,5,false,1.5,4,false,false,"tray",false,"1.0"])",
         ok_six_with(
             R"({"pingTcpPort":22,"pingChartDurationMins":5,"pingAlertEnabled":false,"pingAlertLossPercent":1.5,)"
             R"("pingAlertSpikeWindow":4,"pingAlertSound":false,"pingAlertNotify":false,"closeBehavior":"tray",)"
             R"("autoUpdate":false,"ignoredUpdateVersion":"1.0"})")},
        {R"(["system","en-US","light","dark","10.0.0.0/24",64,1,"tcp",22,5,false,1.5,4,false,false,"tray",false,"1.0",0])",
         "invalid length 19, expected fewer elements in array at line 1 column 108"},
        {"[\"system\",\n70000]", "invalid type: integer `70000`, expected a string at line 2 column 5"},
        {"null", "invalid type: null, expected struct AppConfig at line 1 column 4"},
        {"\"config\"", "invalid type: string \"config\", expected struct AppConfig at line 1 column 8"},

        // Around the value: white space only.
        {" \t\r\n" + six + "} \r\n\t ", ok_six_with("{}")},
        {six + "}\n  x", "trailing characters at line 2 column 3"},
        {six + "}{}", "trailing characters at line 1 column " + std::to_string(six.size() + 2)},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   \n", "EOF while parsing a value at line 2 column 0"},

        // Syntax errors.
        {six + ",\n}", "trailing comma at line 2 column 1"},
        {six + "\n\"theme\": \"x\"}", "expected `,` or `}` at line 2 column 1"},
        {"{\n1: 2}", "key must be a string at line 2 column 1"},
        {R"({"localeMode" "x"})", "expected `:` at line 1 column 15"},
        {R"({"localeMode": x})", "expected value at line 1 column 16"},
        {R"({"localeMode": "system")", "EOF while parsing an object at line 1 column 23"},
        {R"({"localeMode": "\q"})", "invalid escape at line 1 column 18"},
        {"{\"localeMode\": \"a\tb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 18"},
        {R"({"scanConcurrency": 01})", "invalid number at line 1 column 22"},
        {R"({"scanConcurrency": -x})", "invalid number at line 1 column 22"},
        // Columns count bytes: "é" is two.
        {"{\"localeMode\":\"\xC3\xA9\" x}", "expected `,` or `}` at line 1 column 20"},

        // Texts: escapes and non-ASCII characters arrive as UTF-8.
        {with_line(R"("ignoredUpdateVersion": "\u00e9\ud83d\ude00\"\\\/\n")"),
         ok_six_with("{\"ignoredUpdateVersion\":\"\xC3\xA9\xF0\x9F\x98\x80\\\"\\\\/\\n\"}")},

        // Bytes that are not UTF-8 anywhere fail before parsing, without a position.
        {with_line("\"extra\": \"\xFF\""), "stream did not contain valid UTF-8"},
        {"{\xC3", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_outcome(c.text), c.expected) << "text: " << c.text;
    }
}

TEST(ConfigText, SerialisedDefaultsAreTheDocumentedText) {
    EXPECT_EQ(serialize_config(default_config()), default_text);
    const auto read_back = read_config_text(default_text);
    ASSERT_TRUE(read_back.ok()) << read_back.error();
    EXPECT_EQ(*read_back, default_config());
}

TEST(ConfigText, LossPercentThatIsNotFiniteReadsAsDefaultAndIsWrittenAsNull) {
    AppConfig config;
    config.ping_alert_loss_percent = std::numeric_limits<double>::infinity();
    EXPECT_NE(serialize_config(config).find("\"pingAlertLossPercent\": null,\n"), std::string::npos);

    Json value = Json::parse(serialize_config(default_config()));
    value["pingAlertLossPercent"] = std::numeric_limits<double>::quiet_NaN();
    const auto decoded = decode_config(value);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->ping_alert_loss_percent, 5.0);
}

// ---------------------------------------------------------------- the file and the commands

class ConfigFileTest : public ::testing::Test {
protected:
    [[nodiscard]] fs::path config_dir() const { return m_app.root() / "config"; }
    [[nodiscard]] fs::path file() const { return config_dir() / "config.json"; }

    void write_file(const std::string& text) const {
        fs::create_directories(config_dir());
        std::ofstream(file(), std::ios::binary) << text;
    }

    [[nodiscard]] std::string file_text() const {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    [[nodiscard]] std::vector<std::string> names_in_config_dir() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(config_dir())) names.push_back(entry.path().filename());
        return names;
    }

    Answer get_config() { return get_config_command(m_app, Request{"get_config", Json::object(), {}}); }

    Answer save_config(const std::string& config_json) {
        return save_config_command(m_app, Request{"save_config", Json{{"config", Json::parse(config_json)}}, {}});
    }

    shell::FakeAppHandle m_app;
};

TEST_F(ConfigFileTest, NoFileAnswersTheDefaultsAndCreatesNothing) {
    const auto answer = get_config();
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, to_json_text(OrderedJson::parse(default_text)));
    EXPECT_NE(answer.text.find(R"("locale":"zh-CN")"), std::string::npos);
    EXPECT_FALSE(fs::exists(config_dir()));
}

TEST_F(ConfigFileTest, AnswerKeepsTheFieldOrder) {
    write_file(six + "}");
    const auto answer = get_config();
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text.rfind(R"({"localeMode":"system","locale":"en-US","themeMode":"light",)", 0), 0U)
        << answer.text;
    EXPECT_EQ("ok " + answer.text, ok_six_with("{}"));
}

TEST_F(ConfigFileTest, FileErrorsAreAnsweredNotReplacedByDefaults) {
    write_file("{}");
    EXPECT_EQ(get_config().text, "missing field `localeMode` at line 1 column 2");
    EXPECT_FALSE(get_config().ok);

    write_file(with_line(R"("scanConcurrency": null, "pingAlertEnabled": null)"));
    EXPECT_EQ(get_config().text, "invalid type: null, expected a boolean at line 2 column 49");

    write_file("{\"localeMode\": \"\xC3\x28\"}");
    EXPECT_EQ(get_config().text, "stream did not contain valid UTF-8");
}

TEST_F(ConfigFileTest, DirectoryInPlaceOfTheFileIsTheReadError) {
    fs::create_directories(file());
    const auto loaded = load_config(m_app);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "Is a directory (os error 21)");
    EXPECT_EQ(get_config().text, "Is a directory (os error 21)");

    // Saving cannot replace a directory either, and leaves it (and nothing else) there.
    EXPECT_EQ(save_config(default_text).text, "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_EQ(names_in_config_dir(), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigFileTest, SaveThenLoadIsEqualFieldForField) {
    const AppConfig config{
        .locale_mode = "manual",
        .locale = "en-US",
        .theme_mode = "manual",
        .theme = "light \"quoted\" \\ ü",
        .default_cidr = "10.1.0.0/16",
        .scan_concurrency = std::numeric_limits<std::uint32_t>::max(),
        .ping_interval_secs = 0,
        .ping_mode = "tcp",
        .ping_tcp_port = 0,
        .ping_chart_duration_mins = 60,
        .ping_alert_enabled = false,
        .ping_alert_loss_percent = 0.1,
        .ping_alert_spike_window = 7,
        .ping_alert_sound = false,
        .ping_alert_notify = false,
        .close_behavior = "minimize",  // not one the close handler knows; stored as it is
        .auto_update = false,
        .ignored_update_version = "0.9.1\n",
    };
    const auto saved = save_config(to_json_text(encode_record(config)));
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(saved.text, "null");

    const auto loaded = load_config(m_app);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, config);
    EXPECT_EQ(file_text(), serialize_config(config));
    EXPECT_EQ(file_text().back(), '}');
    EXPECT_EQ(names_in_config_dir(), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigFileTest, SaveAcceptsTheArrayFormAndTakesDefaultsForAbsentNumbers) {
    ASSERT_TRUE(save_config(R"(["a","b","c","d","e",null,null,"f"])").ok);
    const auto loaded = load_config(m_app);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->scan_concurrency, 64U);
    EXPECT_EQ(loaded->ping_interval_secs, 1U);
    EXPECT_EQ(loaded->ping_mode, "f");
    EXPECT_EQ(loaded->close_behavior, "ask");
}

TEST_F(ConfigFileTest, SaveCreatesTheDirectoryAndItsMissingParents) {
    fs::remove_all(m_app.root());
    const auto saved = save_config(default_text);
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(file_text(), default_text);
}

TEST_F(ConfigFileTest, ArgumentErrorsAreWrappedAndWriteNothing) {
    write_file(default_text);
    const std::string prefix = "invalid args `config` for command `save_config`: ";
    const std::string port_70000 = Json::parse(six + R"(,"pingTcpPort":70000})").dump();
    const std::vector<TextCase> cases = {
        {port_70000, prefix + "invalid value: integer `70000`, expected u16"},
        {"[]", prefix + "invalid length 0, expected struct AppConfig with 18 elements"},
        {R"(["a","b","c","d","e"])", prefix + "invalid length 7, expected struct AppConfig with 18 elements"},
        {"{}", prefix + "missing field `localeMode`"},
        {"null", prefix + "invalid type: null, expected struct AppConfig"},
        {Json::parse(six + R"(,"pingAlertEnabled":null})").dump(), prefix + "invalid type: null, expected a boolean"},
        {Json::parse(six + R"(,"theme":7})").dump(), prefix + "invalid type: integer `7`, expected a string"},
        {R"(["a","b","c","d","e",1,1,"f",1,1,true,1,1,true,true,"ask",true,"",null])",
         prefix + "invalid length 19, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        const auto answer = save_config(c.text);
        EXPECT_FALSE(answer.ok) << c.text;
        EXPECT_EQ(answer.text, c.expected) << c.text;
    }
    const auto missing = save_config_command(m_app, Request{"save_config", Json{{"other", 1}}, {}});
    EXPECT_EQ(missing.text,
              "invalid args `config` for command `save_config`: command save_config missing required key config");
    EXPECT_EQ(file_text(), default_text);
    EXPECT_EQ(names_in_config_dir(), std::vector<std::string>{"config.json"});
}

TEST_F(ConfigFileTest, UnknownKeysAreDroppedAtTheNextSave) {
    write_file(with_line(R"("futureSetting": [1, 2])"));
    const auto answer = get_config();
    ASSERT_TRUE(answer.ok) << answer.text;
    ASSERT_TRUE(save_config(answer.text).ok);
    EXPECT_EQ(file_text().find("futureSetting"), std::string::npos);
    EXPECT_EQ(file_text(), serialize_config(*read_config_text(six + "}")));
}

TEST_F(ConfigFileTest, PathResolverFailureIsAnsweredUnchanged) {
    m_app.fail_paths("unknown path");
    EXPECT_EQ(get_config().text, "unknown path");
    EXPECT_EQ(save_config(default_text).text, "unknown path");
    EXPECT_FALSE(config_path(m_app).ok());
}

TEST_F(ConfigFileTest, UnsearchableDirectoryOnTheWayReadsAsDefaults) {
    // The metadata of a path through a regular file cannot be read (ENOTDIR):
    // treated like an absent file.
    fs::create_directories(m_app.root());
    std::ofstream(config_dir()) << "not a directory";
    const auto loaded = load_config(m_app);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, default_config());
    // Saving must create the directory, and cannot.
    EXPECT_EQ(save_config(default_text).text, "File exists (os error 17)");
}

}  // namespace
}  // namespace quorvel
