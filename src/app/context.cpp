// The program's fixed description. It lives beside the generated asset table
// (library quorvel_assets) rather than in the core, because it hands out that
// table and the icon, which exist only once the front end has been built.
#include "shell/context.hpp"

#include "shell/embedded_assets.hpp"

namespace quorvel::shell {

namespace {

constexpr int window_icon_size = 32;  // pixels per side of default_window_icon_rgba()

}  // namespace

AppContext make_app_context() {
    AppContext context;
    context.product_name = "Quorvel";
    context.version = QUORVEL_VERSION;
    context.identifier = "com.quorvel.app";
    context.package_name = "quorvel";
    context.description = "Lightweight LAN network diagnostic tool";
    context.main_window = WindowConfig{
        .label = "main",
        .title = "Quorvel",
        .width = 1200,
        .height = 720,
        .min_width = 960,
        .min_height = 600,
        // The dark theme's background, shown until the page paints.
        .background = Rgba{.red = 18, .green = 18, .blue = 18, .alpha = 255},
        // Hidden until the page has painted and asks to be shown.
        .visible = false,
        // The page draws its own title bar and window buttons.
        .decorations = false,
        .resizable = true,
        .maximized = false,
    };
    context.default_window_icon = Icon{
        .width = window_icon_size,
        .height = window_icon_size,
        .rgba = default_window_icon_rgba(),
    };
    context.assets = &embedded_assets();
    context.update_endpoint = QUORVEL_UPDATE_ENDPOINT;
    context.update_pubkey = QUORVEL_UPDATE_PUBKEY;
    context.release_page_base = QUORVEL_RELEASE_PAGE_BASE;
    return context;
}

}  // namespace quorvel::shell
