#include "shell/gtk/tray_loader.hpp"

#include <array>
#include <string>

#include "base/dynamic_library.hpp"

namespace quorvel::shell {

namespace {

// The maintained fork first; the original where only it is installed.
constexpr std::array<const char*, 2> library_names{"libayatana-appindicator3.so.1", "libappindicator3.so.1"};

Result<IndicatorApi> resolve_all(void* library, const char* library_name) {
    IndicatorApi api;
    api.library = library_name;
    std::string error;
    if (bind_function(library, "app_indicator_new", api.app_indicator_new, error) &&
        bind_function(library, "app_indicator_set_status", api.app_indicator_set_status, error) &&
        bind_function(library, "app_indicator_set_menu", api.app_indicator_set_menu, error) &&
        bind_function(library, "app_indicator_set_icon_full", api.app_indicator_set_icon_full, error) &&
        bind_function(library, "app_indicator_set_title", api.app_indicator_set_title, error)) {
        std::string absent;
        static_cast<void>(bind_function(library, "app_indicator_set_secondary_activate_target",
                                        api.app_indicator_set_secondary_activate_target, absent));
        return api;
    }
    return make_error(std::move(error));
}

}  // namespace

Result<IndicatorApi> load_indicator_library() { return load_indicator_library(library_names); }

Result<IndicatorApi> load_indicator_library(std::span<const char* const> names) {
    std::string errors;
    for (const char* name : names) {
        // Never closed: the library registers GObject types that must outlive us.
        void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        std::string error;
        if (library != nullptr) {
            auto api = resolve_all(library, name);
            if (api) return api;
            error = api.error();
            dlclose(library);
        } else {
            error = dynamic_loader_error();
        }
        if (!errors.empty()) errors += "; ";
        errors += std::string(name) + ": " + error;
    }
    return make_error("failed to load the tray icon library: " + errors);
}

}  // namespace quorvel::shell
