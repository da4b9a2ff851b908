// The tray icon's library, opened at run time.
//
// The indicator library is not linked: a desktop without it must still start
// far enough to say so. Its functions are declared here from their documented
// signatures; its headers are not needed.
#pragma once

#include <gtk/gtk.h>

#include <span>

#include "base/result.hpp"

namespace quorvel::shell {

/// The library's AppIndicator object; only ever handled by pointer.
struct AppIndicator;

/// The library's enum values (AppIndicatorCategory, AppIndicatorStatus).
enum class IndicatorCategory : int { ApplicationStatus = 0, Communications = 1, SystemServices = 2, Hardware = 3, Other = 4 };
enum class IndicatorStatus : int { Passive = 0, Active = 1, Attention = 2 };

struct IndicatorApi {
    using NewFn = AppIndicator* (*)(const gchar* id, const gchar* icon_name, IndicatorCategory category);
    using SetStatusFn = void (*)(AppIndicator* indicator, IndicatorStatus status);
    using SetMenuFn = void (*)(AppIndicator* indicator, GtkMenu* menu);
    using SetIconFullFn = void (*)(AppIndicator* indicator, const gchar* icon_name, const gchar* icon_desc);
    using SetTitleFn = void (*)(AppIndicator* indicator, const gchar* title);
    using SetSecondaryActivateTargetFn = void (*)(AppIndicator* indicator, GtkWidget* menu_item);

    const char* library = nullptr;  // the name that loaded
    NewFn app_indicator_new = nullptr;
    SetStatusFn app_indicator_set_status = nullptr;
    SetMenuFn app_indicator_set_menu = nullptr;
    SetIconFullFn app_indicator_set_icon_full = nullptr;
    SetTitleFn app_indicator_set_title = nullptr;
    // Optional: older builds of the library lack it (null then).
    SetSecondaryActivateTargetFn app_indicator_set_secondary_activate_target = nullptr;
};

/// Opens "libayatana-appindicator3.so.1", else "libappindicator3.so.1", and
/// resolves the functions above (all but the optional one must be there).
/// The library stays loaded for the life of the process (it registers
/// GObject types). When none loads: "failed to load the tray icon library: "
/// and each name with its loader error, joined by "; ".
[[nodiscard]] Result<IndicatorApi> load_indicator_library();
/// The same over the given library names, tried in order.
[[nodiscard]] Result<IndicatorApi> load_indicator_library(std::span<const char* const> names);

}  // namespace quorvel::shell
