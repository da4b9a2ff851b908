#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/config.hpp"
#include "app/close.hpp"
#include "support/fake_shell.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class CloseTest : public ::testing::Test {
protected:
    // The flag is process-wide: every test starts and ends idle.
    void SetUp() override {
        CLOSE_PROMPT_PENDING.store(false);
        TRAY_NOTICE_GIVEN.store(false);
        m_main.visible = true;
    }
    void TearDown() override {
        CLOSE_PROMPT_PENDING.store(false);
        TRAY_NOTICE_GIVEN.store(false);
    }

    void save_behavior(const std::string& behavior) {
        AppConfig config;
        config.close_behavior = behavior;
        ASSERT_TRUE(store_config(m_app, config).ok());
    }

    void write_config_file(const std::string& text) {
        fs::create_directories(m_app.root() / "config");
        std::ofstream(m_app.root() / "config" / std::string(config_file_name), std::ios::binary) << text;
    }

    // Asks to close the window `label`; the hook must prevent it, always.
    void request_close(const std::string& label = "main") {
        shell::WindowEvent event{.label = label, .kind = shell::WindowEvent::Kind::CloseRequested};
        handle_close_requested(m_app, event);
        EXPECT_TRUE(event.close_prevented) << "a close request is never let through";
    }

    std::size_t prompts() const { return m_app.events_named(close_prompt_event).size(); }

    shell::FakeAppHandle m_app;
    shell::FakeWindow& m_main = m_app.add_window("main");
};

TEST_F(CloseTest, QuitExitsWithZeroAndPromptsNothing) {
    save_behavior("quit");
    request_close();
    EXPECT_EQ(m_app.exit_codes(), std::vector<int>{0});
    EXPECT_TRUE(m_main.visible);
    EXPECT_EQ(prompts(), 0U);
    EXPECT_FALSE(CLOSE_PROMPT_PENDING.load());
}

TEST_F(CloseTest, TrayHidesTheWindowThatAsked) {
    auto& other = m_app.add_window("other");
    other.visible = true;
    save_behavior("tray");
    request_close("other");
    EXPECT_FALSE(other.visible);
    EXPECT_TRUE(m_main.visible) << "only the window that asked goes";
    EXPECT_TRUE(m_app.exit_codes().empty());
    EXPECT_EQ(prompts(), 0U);
}

TEST(TrayAway, HiddenWithATrayHostElseMinimisedWithOneNotice) {
    struct Row {
        bool host;
        bool notice_given;
        TrayDecision decision;
    };
    const Row rows[] = {
        {true, false, {.away = TrayAway::Hide, .notice = false}},
        {true, true, {.away = TrayAway::Hide, .notice = false}},
        {false, false, {.away = TrayAway::Iconify, .notice = true}},
        {false, true, {.away = TrayAway::Iconify, .notice = false}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(decide_tray_away(row.host, row.notice_given), row.decision) << row.host << row.notice_given;
    }
}

TEST_F(CloseTest, TrayWithoutATrayHostMinimisesTheWindowAndSaysSoOnce) {
    save_behavior("tray");
    m_app.tray_host = false;
    request_close();
    request_close();
    EXPECT_TRUE(m_main.visible) << "a hidden window could not be brought back without a tray";
    EXPECT_EQ(m_main.iconify_count, 2);
    EXPECT_EQ(m_app.events_named(tray_missing_event).size(), 1U);
    EXPECT_EQ(prompts(), 0U);

    m_app.tray_host = true;  // a tray host came up
    request_close();
    EXPECT_FALSE(m_main.visible);
    EXPECT_EQ(m_main.iconify_count, 2);
}

TEST_F(CloseTest, AFailedMinimiseGivesNoNotice) {
    save_behavior("tray");
    m_app.tray_host = false;
    m_main.fail_with = "the window is closed";
    request_close();
    EXPECT_EQ(m_app.events_named(tray_missing_event).size(), 0U);
    EXPECT_FALSE(TRAY_NOTICE_GIVEN.load()) << "the notice is still owed";
}

TEST_F(CloseTest, TrayIgnoresAFailingHide) {
    save_behavior("tray");
    m_main.fail_with = "the window is closed";
    request_close();
    EXPECT_TRUE(m_app.exit_codes().empty());
    EXPECT_EQ(prompts(), 0U);
}

// Every behaviour but exactly "quit" and "tray" asks the page, once until the
// prompt is answered.
TEST_F(CloseTest, EveryOtherBehaviourPromptsOnceUntilCleared) {
    struct Case {
        const char* what;
        std::string config_text;  // config.json's content; empty: no file
    };
    const auto with_behavior = [](const std::string& behavior) {
        AppConfig config;
        config.close_behavior = behavior;
        return serialize_config(config);
    };
    const Case cases[] = {
        {"ask", with_behavior("ask")},
        {"capitalised Quit", with_behavior("Quit")},  // the comparison is exact
        {"TRAY", with_behavior("TRAY")},
        {"minimize (unknown)", with_behavior("minimize")},
        {"empty text", with_behavior("")},
        {"no config.json (the default)", ""},
        {"config.json that does not decode", "{\"closeBehavior\": \"quit\","},
        {"config.json with a wrong type", R"({"closeBehavior": 1})"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        std::error_code ignored;
        fs::remove_all(m_app.root() / "config", ignored);
        if (!row.config_text.empty()) write_config_file(row.config_text);
        m_app.clear_events();
        CLOSE_PROMPT_PENDING.store(false);

        request_close();
        request_close();  // before the page has answered
        const auto sent = m_app.events_named(close_prompt_event);
        ASSERT_EQ(sent.size(), 1U);
        EXPECT_EQ(sent[0].payload_json, "null");
        EXPECT_TRUE(CLOSE_PROMPT_PENDING.load());
        EXPECT_TRUE(m_main.visible);
        EXPECT_TRUE(m_app.exit_codes().empty());

        clear_close_prompt();  // answered, or the page went away
        request_close();
        EXPECT_EQ(prompts(), 2U) << "once cleared, the next close asks again";
    }
}

TEST_F(CloseTest, AFailedEmissionLeavesTheFlagClearSoTheNextCloseAsksAgain) {
    save_behavior("ask");
    m_app.fail_delivery("no web view");
    request_close();
    EXPECT_FALSE(CLOSE_PROMPT_PENDING.load()) << "nobody was asked, so nobody would answer";
    EXPECT_EQ(prompts(), 0U);

    m_app.fail_delivery(std::nullopt);
    request_close();
    EXPECT_EQ(prompts(), 1U);
    EXPECT_TRUE(CLOSE_PROMPT_PENDING.load());
}

TEST_F(CloseTest, ThePromptWaitsOnlyForItsAnswerNotForTheBehaviour) {
    // A prompt is outstanding when the user switches to "quit" in the
    // settings: the next close quits at once.
    save_behavior("ask");
    request_close();
    save_behavior("quit");
    request_close();
    EXPECT_EQ(m_app.exit_codes(), std::vector<int>{0});
    EXPECT_EQ(prompts(), 1U);
}

TEST(MainWindowTest, FindsOnlyTheWindowLabelledMain) {
    shell::FakeAppHandle app;
    EXPECT_EQ(main_window(app), nullptr);
    app.add_window("settings");
    EXPECT_EQ(main_window(app), nullptr);
    auto& main = app.add_window("main");
    EXPECT_EQ(main_window(app), &main);
}

}  // namespace
}  // namespace quorvel
