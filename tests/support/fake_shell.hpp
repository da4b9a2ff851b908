// An AppHandle without a display, for tests of code that emits events, looks
// up windows, resolves paths or asks to exit.
//
// Events are recorded instead of reaching a page (any thread may emit; the
// record is locked), the application directories live in a fresh temporary
// directory that is removed with the fake, posted work runs inline on the
// caller's thread, and exit and restart are only counted. The tray is kept as
// the TraySpec it was created from, so a test can press its items.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.hpp"

namespace quorvel::shell {

struct DeliveredEvent {
    std::string name;
    std::string payload_json;
};

/// A window that remembers what was asked of it.
class FakeWindow : public Window {
public:
    explicit FakeWindow(std::string label) : m_label(std::move(label)) {}

    [[nodiscard]] std::string label() const override { return m_label; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> iconify() override;
    Result<void> set_focus() override;
    Result<void> set_icon(const Icon& icon) override;

    bool visible = false;
    int focus_count = 0;
    int iconify_count = 0;  // minimised to the task bar (the window stays visible)
    std::optional<Icon> icon;        // the last icon set (its pixels are not copied)
    std::optional<std::string> fail_with;  // when set, every call fails with this text

private:
    std::string m_label;
};

class FakeAppHandle : public AppHandle {
public:
    /// Creates the temporary root; paths() gives root/config, root/data and
    /// root/cache (not created).
    FakeAppHandle();
    ~FakeAppHandle() override;
    FakeAppHandle(const FakeAppHandle&) = delete;
    FakeAppHandle& operator=(const FakeAppHandle&) = delete;

    [[nodiscard]] Result<AppPaths> paths() const override;
    Window* window(std::string_view label) override;
    void exit(int code) override;
    void restart() override;
    void post_to_ui(std::function<void()> work) override;
    Result<void> create_tray(const TraySpec& spec) override;
    [[nodiscard]] bool tray_host_running() override { return tray_host; }

    /// What tray_host_running answers.
    bool tray_host = true;

    /// Adds a window under `label` (replacing one of that label).
    FakeWindow& add_window(std::string label);
    /// From now on paths() fails with `text` (as with no home directory).
    void fail_paths(std::string text);
    /// From now on every delivery fails with `text` (as with no web view);
    /// nothing: deliveries work again.
    void fail_delivery(std::optional<std::string> text);
    /// From now on create_tray fails with `text`.
    void fail_tray(std::string text);

    /// The TraySpec of the created tray (its icon's pixels are not copied), or
    /// nothing when none was created.
    [[nodiscard]] const std::optional<TraySpec>& tray() const { return m_tray; }
    [[nodiscard]] int tray_create_count() const { return m_tray_creates; }
    /// Activates the tray menu item `id` / reports an event on the icon, as the
    /// desktop would. No tray: nothing.
    void activate_tray_item(std::string_view id);
    void send_tray_icon_event(const TrayIconEvent& event);

    [[nodiscard]] const std::filesystem::path& root() const { return m_root; }
    /// Every delivered event so far, in delivery order.
    [[nodiscard]] std::vector<DeliveredEvent> events() const;
    [[nodiscard]] std::vector<DeliveredEvent> events_named(std::string_view name) const;
    /// Waits until at least `count` events of `name` were delivered, or the
    /// timeout passed; true when they were.
    bool wait_for_events(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const;
    void clear_events();

    /// The code of every exit() call, in order.
    [[nodiscard]] std::vector<int> exit_codes() const;
    [[nodiscard]] int restart_count() const;

protected:
    Result<void> deliver_event(std::string_view name, std::string_view payload_json) override;

private:
    std::filesystem::path m_root;
    std::optional<std::string> m_paths_error;
    std::optional<std::string> m_tray_error;
    std::optional<TraySpec> m_tray;
    int m_tray_creates = 0;
    std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> m_windows;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_delivered;
    std::vector<DeliveredEvent> m_events;
    std::optional<std::string> m_delivery_error;
    std::vector<int> m_exit_codes;
    int m_restarts = 0;
};

/// A delivered event with its payload parsed.
struct ParsedEvent {
    std::string name;
    Json payload;
};

/// Every event `app` has delivered, in order, payloads parsed.
[[nodiscard]] std::vector<ParsedEvent> parsed_events(const FakeAppHandle& app);
/// parsed_events of the one name.
[[nodiscard]] std::vector<ParsedEvent> parsed_events_named(const FakeAppHandle& app, std::string_view name);

}  // namespace quorvel::shell
