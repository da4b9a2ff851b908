// The program's view of the desktop shell.
//
// The core (dispatcher, setup, tasks) talks to the shell only through this
// interface, so it builds and unit-tests without a display. The GTK/WebKitGTK
// shell in src/shell/gtk implements it; tests use tests/support/fake_shell.
//
// Threads: emit_event, emit_record, exit, restart and post_to_ui may be called
// from any thread. window() and everything a Window does run on the UI thread
// only (post_to_ui gets there).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvel::shell {

/// The label of the program's one window.
inline constexpr std::string_view main_window_label = "main";

/// Raw RGBA pixels, row by row, 4 bytes a pixel.
struct Icon {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba;
};

/// A native window, looked up by its label.
class Window {
public:
    virtual ~Window() = default;
    [[nodiscard]] virtual std::string label() const = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    /// Minimises the window to the task bar.
    virtual Result<void> iconify() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<void> set_icon(const Icon& icon) = 0;
};

/// The application's own directories (XDG base directories joined with the
/// identifier).
struct AppPaths {
    std::filesystem::path config_dir;
    std::filesystem::path data_dir;
    std::filesystem::path cache_dir;
};

/// Managed state, registered once by type before the loop runs and looked up
/// by type afterwards. Lookups after registration need no lock of their own
/// beyond the registry's.
class StateRegistry {
public:
    template <typename T>
    void manage(std::shared_ptr<T> value) {
        const std::scoped_lock lock(m_mutex);
        m_states.insert_or_assign(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
    }

    template <typename T>
    [[nodiscard]] std::shared_ptr<T> state() const {
        const std::scoped_lock lock(m_mutex);
        const auto found = m_states.find(std::type_index(typeid(T)));
        if (found == m_states.end()) return nullptr;
        return std::static_pointer_cast<T>(found->second);
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
};

/// A window event handed to the window-event hook.
struct WindowEvent {
    enum class Kind { CloseRequested };
    std::string label;
    Kind kind = Kind::CloseRequested;
    bool close_prevented = false;
    void prevent_close() { close_prevented = true; }
};

/// A pointer event on the tray icon, as far as the desktop's tray reports one.
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    enum class ButtonState { Up, Down };
    Kind kind = Kind::Click;
    Button button = Button::Left;
    ButtonState state = ButtonState::Up;
};

struct TrayMenuItem {
    std::string id;    // handed to on_menu when the item is activated
    std::string text;  // shown as is: no mnemonic, no accelerator
};

class AppHandle;

/// Everything the tray icon is made of; it does not change once created.
struct TraySpec {
    Icon icon;  // its pixels need to live only for the create_tray call
    std::string tooltip;
    std::vector<TrayMenuItem> items;  // enabled, in this order
    /// The item a middle click over the icon activates, for trays whose icon
    /// reports no clicks of its own; empty: none.
    std::string middle_click_item;
    std::function<void(AppHandle&, std::string_view item_id)> on_menu;
    std::function<void(AppHandle&, const TrayIconEvent&)> on_icon;
};

/// An in-process event listener: receives the payload's JSON text.
using EventListener = std::function<void(std::string_view payload_json)>;

class AppHandle {
public:
    virtual ~AppHandle() = default;

    /// Emits a payload built in memory: its keys reach the page sorted.
    Result<void> emit_event(std::string_view name, const Json& payload);
    /// Emits a record: its keys keep their field order.
    Result<void> emit_record(std::string_view name, const OrderedJson& payload);

    /// Subscribes an in-process listener; it runs on the emitting thread after
    /// the web views have been handed the event.
    void listen(std::string name, EventListener listener);

    StateRegistry& states() { return m_states; }
    template <typename T>
    [[nodiscard]] std::shared_ptr<T> state() const { return m_states.state<T>(); }

    /// The application directories; fails when the user's home is unknown.
    [[nodiscard]] virtual Result<AppPaths> paths() const = 0;
    /// UI thread only. Null when no window has that label.
    virtual Window* window(std::string_view label) = 0;
    /// Asks the event loop to exit with `code`; the exit event runs first.
    virtual void exit(int code) = 0;
    /// Restarts the program. The loop exits through the exit event (so the
    /// session is flushed) and the new process starts after it. Off the UI
    /// thread the caller is parked for good; on it, the call returns and the
    /// restart happens once the loop has wound down.
    virtual void restart() = 0;
    /// Runs `work` on the UI thread, soon.
    virtual void post_to_ui(std::function<void()> work) = 0;
    /// UI thread only. Shows the tray icon with its menu for the rest of the
    /// process; the handlers run on the UI thread. Fails when the desktop's
    /// tray cannot be reached or the icon is not usable.
    virtual Result<void> create_tray(const TraySpec& spec) = 0;
    /// UI thread. Whether a tray host (a StatusNotifier watcher on the session
    /// bus) runs now, so that a tray icon can be seen and clicked.
    [[nodiscard]] virtual bool tray_host_running() = 0;

protected:
    /// Hands a checked, serialised event to every web view. Any thread. An
    /// error means the event reached no view (the emission fails with it).
    virtual Result<void> deliver_event(std::string_view name, std::string_view payload_json) = 0;

private:
    Result<void> emit_text(std::string_view name, const std::string& payload_json);

    StateRegistry m_states;
    std::mutex m_listeners_mutex;
    std::unordered_map<std::string, std::vector<EventListener>> m_listeners;
};

/// Event names may hold only Unicode letters and digits and '-', '/', ':', '_'.
[[nodiscard]] bool is_valid_event_name(std::string_view name);

}  // namespace quorvel::shell
