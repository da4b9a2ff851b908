// The fixed description of the program that the shell is built from: identity,
// the main window's settings, the default window icon and the embedded front
// end. Data only; it is generated at build time (see cmake/assets.cmake) and
// handed to the shell's builder at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "shell/app_handle.hpp"
#include "shell/assets.hpp"

namespace quorvel::shell {

struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
};

struct WindowConfig {
    std::string_view label;
    std::string_view title;
    int width = 0;   // logical pixels
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    Rgba background;
    bool visible = false;
    bool decorations = false;
    bool resizable = true;
    bool maximized = false;
};

struct AppContext {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::string_view package_name;
    std::string_view description;
    WindowConfig main_window;
    std::optional<Icon> default_window_icon;
    const AssetTable* assets = nullptr;
    // The update component's settings: the feed's https address, the base64
    // of the minisign public key file (empty: this build takes no updates)
    // and the page under which releases are published.
    std::string_view update_endpoint;
    std::string_view update_pubkey;
    std::string_view release_page_base;
};

/// The generated context (src/shell/context.cpp and the generated asset table).
[[nodiscard]] AppContext make_app_context();

}  // namespace quorvel::shell
