// The tray icon over the indicator library (StatusNotifierItem with a D-Bus
// menu, or the library's own fallback to the X tray).
//
// The library takes its icon as a file or a theme name, never as pixels, so
// the icon is written as a PNG into our cache directory first. It is written
// under a temporary name and renamed into place: a second instance of the
// program writing the same file must not leave a host reading half of it.
//
// What the icon reports: the library opens the menu itself on a click and
// hands the program no pointer event at all, only the host's secondary
// activation (a middle click), which it turns into the activation of one
// chosen menu item. So this shell never calls TraySpec::on_icon; the TraySpec's
// middle_click_item is the icon's one action here.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "shell/gtk/gtk_app.hpp"

namespace quorvel::shell {

namespace {

constexpr const char* tray_folder = "tray";
constexpr const char* fallback_tray_id = "quorvel";
constexpr int bytes_per_pixel = 4;
constexpr int bits_per_sample = 8;
// The StatusNotifier watcher: the tray host of today's desktops. The bus
// daemon answers the ownership question at once; the limit only guards a
// wedged session bus.
constexpr const char* status_notifier_watcher = "org.kde.StatusNotifierWatcher";
constexpr gint name_owner_timeout_ms = 500;

// What one menu item's "activate" handler needs; freed with the handler.
struct ItemActivation {
    GtkApp* app = nullptr;
    std::string id;
};

void on_item_activate(GtkMenuItem* /*item*/, gpointer data) {
    const auto* activation = static_cast<const ItemActivation*>(data);
    activation->app->tray_item_activated(activation->id);
}

void free_item_activation(gpointer data, GClosure* /*closure*/) { delete static_cast<ItemActivation*>(data); }

Result<void> write_png(const Icon& icon, const std::filesystem::path& file) {
    const auto expected = static_cast<std::size_t>(icon.width > 0 ? icon.width : 0) *
                          static_cast<std::size_t>(icon.height > 0 ? icon.height : 0) * bytes_per_pixel;
    if (expected == 0 || icon.rgba.size() != expected) {
        return make_error("invalid tray icon: " + std::to_string(icon.rgba.size()) + " bytes for " +
                          std::to_string(icon.width) + " x " + std::to_string(icon.height) + " RGBA pixels");
    }
    std::error_code failed;
    std::filesystem::create_directories(file.parent_path(), failed);
    if (failed) return make_error("failed to create " + file.parent_path().string() + ": " + failed.message());

    // The pixbuf only borrows the pixels; they outlive it (it goes before we
    // return).
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, bits_per_sample,
                                                 icon.width, icon.height, icon.width * bytes_per_pixel, nullptr,
                                                 nullptr);
    const std::string temporary = file.string() + "." + std::to_string(getpid()) + ".tmp";
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save(pixbuf, temporary.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (saved == FALSE) {
        std::string text = "failed to write the tray icon " + temporary + ": " +
                           (error != nullptr ? error->message : "unknown error");
        if (error != nullptr) g_error_free(error);
        std::filesystem::remove(temporary, failed);
        return make_error(std::move(text));
    }
    std::filesystem::rename(temporary, file, failed);
    if (failed) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return make_error("failed to write the tray icon " + file.string() + ": " + failed.message());
    }
    return {};
}

}  // namespace

bool GtkApp::tray_host_running() {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) return false;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): what G_VARIANT_TYPE does, without its C cast
        g_variant_new("(s)", status_notifier_watcher), reinterpret_cast<const GVariantType*>("(b)"),
        G_DBUS_CALL_FLAGS_NONE, name_owner_timeout_ms, nullptr, &error);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    return owned != FALSE;
}

Result<void> GtkApp::create_tray(const TraySpec& spec) {
    if (m_tray) return make_error("the tray icon exists already");
    auto api = load_indicator_library();
    if (!api) return std::move(api).take_error();

    auto app_paths = paths();
    if (!app_paths) return make_error("failed to write the tray icon: " + app_paths.error());
    const std::string name = m_context.package_name.empty() ? fallback_tray_id : std::string(m_context.package_name);
    const std::filesystem::path icon_file = app_paths->cache_dir / tray_folder / (name + "-tray.png");
    if (auto written = write_png(spec.icon, icon_file); !written) return written;

    const std::string icon_path = icon_file.string();
    AppIndicator* indicator =
        api->app_indicator_new(name.c_str(), icon_path.c_str(), IndicatorCategory::ApplicationStatus);
    if (indicator == nullptr) return make_error("failed to create the tray icon");
    api->app_indicator_set_icon_full(indicator, icon_path.c_str(), spec.tooltip.c_str());
    // Hosts show the title as the icon's tooltip.
    api->app_indicator_set_title(indicator, spec.tooltip.c_str());

    auto* menu = GTK_MENU(gtk_menu_new());
    g_object_ref_sink(menu);  // ours for good, whatever the library does with its reference
    GtkWidget* middle_click_target = nullptr;
    for (const TrayMenuItem& item : spec.items) {
        // A plain label: no mnemonic underscore, no accelerator.
        GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(widget, TRUE);
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), new ItemActivation{this, item.id},
                              free_item_activation, static_cast<GConnectFlags>(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        gtk_widget_show(widget);
        if (!spec.middle_click_item.empty() && item.id == spec.middle_click_item) middle_click_target = widget;
    }
    api->app_indicator_set_menu(indicator, menu);
    if (middle_click_target != nullptr && api->app_indicator_set_secondary_activate_target != nullptr) {
        api->app_indicator_set_secondary_activate_target(indicator, middle_click_target);
    }
    api->app_indicator_set_status(indicator, IndicatorStatus::Active);

    m_tray = Tray{.indicator = indicator, .menu = menu, .on_menu = spec.on_menu};
    return {};
}

void GtkApp::tray_item_activated(const std::string& item_id) {
    if (m_tray && m_tray->on_menu) m_tray->on_menu(*this, item_id);
}

}  // namespace quorvel::shell
