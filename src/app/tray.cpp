#include "app/tray.hpp"

#include "app/close.hpp"

namespace quorvel {

namespace {

void show_main_window(shell::AppHandle& app) {
    shell::Window* window = main_window(app);
    if (window == nullptr) return;
    // Focus follows the show even if the show failed: the window may be up
    // already.
    static_cast<void>(window->show());
    static_cast<void>(window->set_focus());
}

}  // namespace

shell::TraySpec tray_spec(const shell::Icon& icon) {
    return shell::TraySpec{
        .icon = icon,
        .tooltip = std::string(tray_tooltip),
        .items =
            {
                {.id = std::string(tray_item_show), .text = "Show Quorvel"},
                {.id = std::string(tray_item_quit), .text = "Quit"},
            },
        // Where the tray gives no clicks, its middle click is the icon's own.
        .middle_click_item = std::string(tray_item_show),
        .on_menu = handle_tray_menu_event,
        .on_icon = handle_tray_icon_event,
    };
}

Result<void> build_tray(shell::AppHandle& app, const shell::Icon& icon) { return app.create_tray(tray_spec(icon)); }

void handle_tray_menu_event(shell::AppHandle& app, std::string_view item_id) {
    if (item_id == tray_item_show) {
        show_main_window(app);
    } else if (item_id == tray_item_quit) {
        app.exit(0);
    }
}

void handle_tray_icon_event(shell::AppHandle& app, const shell::TrayIconEvent& event) {
    using Event = shell::TrayIconEvent;
    if (event.kind == Event::Kind::Click && event.button == Event::Button::Left &&
        event.state == Event::ButtonState::Up) {
        show_main_window(app);
    }
}

}  // namespace quorvel
