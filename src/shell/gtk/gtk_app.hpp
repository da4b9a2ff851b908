// The GTK shell's own types, shared by its source files and by nothing else.
//
// GtkApp is the AppHandle of the running program. It owns the web context and
// the windows; every GTK and WebKit object is touched on the UI thread only,
// and work from other threads reaches it through post_to_ui (an idle source on
// the default main context, which GLib lets any thread add).
//
// Lifetime: the GtkApp lives until the process ends. The process never
// returns from the loop: it ends with _exit (or execv for a restart), so no
// GTK object is ever finalised at shutdown.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/compositing.hpp"
#include "shell/context.hpp"
#include "shell/gtk/shell.hpp"
#include "shell/gtk/tray_loader.hpp"

namespace quorvel::shell {

class GtkApp;

/// One native window with its web view.
class ShellWindow final : public Window {
public:
    ShellWindow(GtkApp& app, std::uint64_t id, const WindowConfig& config, WebKitWebView* view);
    ~ShellWindow() override;
    ShellWindow(const ShellWindow&) = delete;
    ShellWindow& operator=(const ShellWindow&) = delete;

    [[nodiscard]] std::string label() const override { return m_label; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> iconify() override;
    Result<void> set_focus() override;
    Result<void> set_icon(const Icon& icon) override;

    [[nodiscard]] std::uint64_t id() const { return m_id; }
    [[nodiscard]] WebKitWebView* view() const { return m_view; }
    /// Counts the documents the view has committed, so that an answer for a
    /// page that has since been replaced is dropped, not handed to the new one.
    [[nodiscard]] std::uint64_t document() const { return m_document; }

    /// A message the page posted to the bridge's handler.
    void handle_message_text(std::string_view text);
    /// Runs `script` in the main frame, if that frame shows one of our pages.
    void evaluate(const std::string& script);
    /// Answers one of the shell's own window commands.
    Answer run_command(ShellCommand command, const std::variant<Json, BytesPayload>& body);
    void set_background(const Rgba& color);
    /// Destroys the native window; the app forgets this object afterwards.
    void destroy();

private:
    static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);
    static gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
    static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean on_leave(GtkWidget* widget, GdkEventCrossing* event, gpointer self);
    static void on_view_close(WebKitWebView* view, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                          gpointer self);

    [[nodiscard]] bool resize_grips_active() const;
    void set_edge_cursor(std::optional<GdkWindowEdge> edge);

    struct ButtonPress {
        guint button = 0;
        gint x_root = 0;
        gint y_root = 0;
        guint32 time = 0;
    };

    GtkApp& m_app;
    std::uint64_t m_id;
    std::string m_label;
    bool m_resizable;
    GtkWindow* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    GtkCssProvider* m_background_css = nullptr;
    std::uint64_t m_document = 0;
    std::optional<ButtonPress> m_last_press;
    std::optional<GdkWindowEdge> m_cursor_edge;
    bool m_destroyed = false;
};

class GtkApp final : public AppHandle {
public:
    GtkApp() = default;
    GtkApp(const GtkApp&) = delete;
    GtkApp& operator=(const GtkApp&) = delete;

    // ---- AppHandle
    [[nodiscard]] Result<AppPaths> paths() const override;
    Window* window(std::string_view label) override;
    void exit(int code) override;
    void restart() override;
    void post_to_ui(std::function<void()> work) override;
    Result<void> create_tray(const TraySpec& spec) override;  // tray.cpp
    [[nodiscard]] bool tray_host_running() override;          // tray.cpp

    /// What the program registered on the Builder, before run().
    struct Hooks {
        InvokeHandler invoke;
        SetupHook setup;
        WindowEventHook window_event;
        PageResetHook page_reset;
    };
    Hooks& hooks() { return m_hooks; }

    /// Initialises GTK and WebKit and runs the loop.
    Result<void> run(const AppContext& context, const ShellOptions& options, RunEventHook on_run_event);

    // ---- for the windows (UI thread)
    /// A message posted by the page in `window`'s view.
    void handle_message(ShellWindow& window, std::string_view text);
    /// A close asked for by the window manager or the page. True when the
    /// window-event hook let it through.
    bool close_requested(ShellWindow& window);
    /// Posts a close request for the window `id`: the window-event hook
    /// decides, then the window goes. Safe inside the window's own signals.
    void request_close(std::uint64_t window_id);
    /// Posts the closing of the window `id`, without asking the hook.
    void close_window(std::uint64_t window_id);
    /// The native window is gone.
    void window_destroyed(ShellWindow& window);
    /// `window`'s page is gone (a new document or a dead web process).
    void page_reset(ShellWindow& window);
    /// A tray menu item was activated.
    void tray_item_activated(const std::string& item_id);

protected:
    Result<void> deliver_event(std::string_view name, std::string_view payload_json) override;

private:
    [[nodiscard]] bool on_ui_thread() const { return std::this_thread::get_id() == m_ui_thread; }
    Result<void> create_web_context(const ShellOptions& options);
    void on_ready();
    Result<void> create_window(const WindowConfig& config);
    ShellWindow* find_window(std::uint64_t id);
    /// The sequence number the next queued event will get.
    std::uint64_t next_event_sequence();
    /// Hands the queued events numbered below `before` to every window.
    void deliver_queued_events(std::uint64_t before);
    static gboolean on_event_delivery(gpointer self);
    Responder responder_for(const ShellWindow& window, std::uint64_t call_id);
    void answer_shell_command(ShellWindow& window, const BridgeMessage& message);
    void run_run_event(RunEvent event);
    [[noreturn]] void finish_exit(int code);
    [[noreturn]] void exec_restart();

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
    static void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);
    static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession* session, gpointer self);

    Hooks m_hooks;
    AppContext m_context;
    ShellOptions m_options;
    RunEventHook m_on_run_event;
    std::vector<std::string> m_argv;  // the original command line, for a restart
    std::filesystem::path m_executable;  // resolved at start: an update replaces the file
    Compositing m_compositing = Compositing::Default;  // what the machine can do, read once at start
    std::thread::id m_ui_thread;
    std::string m_token;
    std::string m_user_script;

    // Events wait here for one delivery a flush interval (any thread adds,
    // the UI thread takes). They are numbered in order of arrival, so that a
    // reply can take the events emitted before it along, ahead of itself.
    struct EventQueue {
        std::mutex lock;
        std::vector<PendingEvent> events;
        std::uint64_t first_sequence = 0;  // that of events.front()
        bool delivery_scheduled = false;
        std::chrono::steady_clock::time_point last_delivery;
    };
    EventQueue m_events;

    WebKitWebContext* m_web_context = nullptr;
    std::vector<std::unique_ptr<ShellWindow>> m_windows;
    std::uint64_t m_next_window_id = 1;

    // The tray icon and its menu, kept for the life of the process.
    struct Tray {
        AppIndicator* indicator = nullptr;
        GtkMenu* menu = nullptr;
        std::function<void(AppHandle&, std::string_view)> on_menu;
    };
    std::optional<Tray> m_tray;

    bool m_exiting = false;  // UI thread
    std::atomic<bool> m_restart_requested{false};
};

}  // namespace quorvel::shell
