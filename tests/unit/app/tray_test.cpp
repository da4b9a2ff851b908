#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "app/app.hpp"
#include "app/tray.hpp"
#include "support/fake_shell.hpp"

namespace quorvel {
namespace {

using shell::TrayIconEvent;
using Kind = TrayIconEvent::Kind;
using Button = TrayIconEvent::Button;
using State = TrayIconEvent::ButtonState;

constexpr int icon_side = 2;
constexpr std::array<std::uint8_t, icon_side * icon_side * 4> icon_pixels{1, 2, 3, 4};
const shell::Icon test_icon{icon_side, icon_side, icon_pixels};

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(build_tray(m_app, test_icon).ok()); }

    shell::FakeAppHandle m_app;
    shell::FakeWindow& m_main = m_app.add_window("main");
};

TEST_F(TrayTest, HasTheIconTooltipAndTwoItemsInOrder) {
    ASSERT_TRUE(m_app.tray().has_value());
    const shell::TraySpec& tray = *m_app.tray();
    EXPECT_EQ(tray.icon.width, icon_side);
    EXPECT_EQ(tray.icon.height, icon_side);
    EXPECT_EQ(tray.icon.rgba.data(), icon_pixels.data()) << "the default window icon itself";
    EXPECT_EQ(tray.tooltip, "Quorvel");
    ASSERT_EQ(tray.items.size(), 2U);
    EXPECT_EQ(tray.items[0].id, "show");
    EXPECT_EQ(tray.items[0].text, "Show Quorvel");
    EXPECT_EQ(tray.items[1].id, "quit");
    EXPECT_EQ(tray.items[1].text, "Quit");
    EXPECT_EQ(tray.middle_click_item, "show");
    EXPECT_TRUE(tray.on_menu);
    EXPECT_TRUE(tray.on_icon);
}

TEST_F(TrayTest, ShowShowsThenFocusesAndQuitExitsWithZero) {
    m_app.activate_tray_item("show");
    EXPECT_TRUE(m_main.visible);
    EXPECT_EQ(m_main.focus_count, 1);
    EXPECT_TRUE(m_app.exit_codes().empty());

    m_app.activate_tray_item("quit");
    EXPECT_EQ(m_app.exit_codes(), std::vector<int>{0});
}

TEST_F(TrayTest, UnknownItemsDoNothing) {
    for (const char* id : {"", "Show", "quit ", "hide"}) {
        SCOPED_TRACE(id);
        m_app.activate_tray_item(id);
    }
    EXPECT_FALSE(m_main.visible);
    EXPECT_EQ(m_main.focus_count, 0);
    EXPECT_TRUE(m_app.exit_codes().empty());
}

TEST_F(TrayTest, ShowIgnoresWindowErrorsAndAMissingWindow) {
    m_main.fail_with = "the window is closed";
    m_app.activate_tray_item("show");  // must not stop at the failing show
    EXPECT_TRUE(m_app.exit_codes().empty());

    shell::FakeAppHandle bare;  // no window "main", only another one
    auto& other = bare.add_window("other");
    ASSERT_TRUE(build_tray(bare, test_icon).ok());
    bare.activate_tray_item("show");
    EXPECT_FALSE(other.visible);
    EXPECT_EQ(other.focus_count, 0);
}

TEST_F(TrayTest, OnlyALeftButtonReleaseClickShows) {
    struct Case {
        const char* what;
        TrayIconEvent event;
        bool shows;
    };
    const Case cases[] = {
        {"left click, released", {Kind::Click, Button::Left, State::Up}, true},
        {"left click, pressed", {Kind::Click, Button::Left, State::Down}, false},
        {"right click, released", {Kind::Click, Button::Right, State::Up}, false},
        {"middle click, released", {Kind::Click, Button::Middle, State::Up}, false},
        {"left double click", {Kind::DoubleClick, Button::Left, State::Up}, false},
        {"enter", {Kind::Enter, Button::Left, State::Up}, false},
        {"move", {Kind::Move, Button::Left, State::Up}, false},
        {"leave", {Kind::Leave, Button::Left, State::Up}, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        m_main.visible = false;
        m_main.focus_count = 0;
        m_app.send_tray_icon_event(row.event);
        EXPECT_EQ(m_main.visible, row.shows);
        EXPECT_EQ(m_main.focus_count, row.shows ? 1 : 0);
    }
    EXPECT_TRUE(m_app.exit_codes().empty());
}

TEST(TraySetupTest, ShellErrorsStopSetupWithTheirText) {
    shell::FakeAppHandle app;
    app.fail_tray("failed to load the tray icon library: none");
    auto built = build_tray(app, test_icon);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), "failed to load the tray icon library: none");
}

// The program's own wiring: setup_app builds the tray from the default window
// icon after setting that icon on the window, and not at all without one.
TEST(TraySetupTest, SetupBuildsTheTrayOnlyWithADefaultIcon) {
    SecretKey key{};
    for (const bool with_icon : {true, false}) {
        SCOPED_TRACE(with_icon ? "with an icon" : "without an icon");
        shell::FakeAppHandle app;
        auto& main = app.add_window("main");
        SetupEnv env;
        if (with_icon) env.default_window_icon = test_icon;
        env.build_tray = [&app, icon = env.default_window_icon]() -> Result<void> {
            if (!icon) return make_error("the tray was asked for without an icon");
            return build_tray(app, *icon);
        };
        ASSERT_TRUE(setup_app(app, std::make_shared<AppState>(key), env).ok());
        EXPECT_EQ(app.tray_create_count(), with_icon ? 1 : 0);
        EXPECT_EQ(main.icon.has_value(), with_icon);
        if (with_icon) {
            EXPECT_EQ(app.tray()->icon.rgba.data(), icon_pixels.data());
        }
        // A hidden window stays hidden without a tray to bring it back.
        EXPECT_FALSE(main.visible);
    }
}

}  // namespace
}  // namespace quorvel
