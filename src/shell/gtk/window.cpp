// One native window: a GtkWindow holding the web view.
//
// The window has no decorations (the page draws its own title bar), so the
// shell gives it what the frame would: resize bands along the borders, taken
// from the web view's pointer events before WebKit sees them (our handlers run
// before the view's class handler), and the move drag the page asks for from
// its title bar, started with the press that the page reacted to.
//
// Lock-down: the view goes nowhere but our own pages, opens no other window,
// shows no context menu (its Reload would drop the page's state) and grants
// no permission but notifications to our own page.
#include "shell/gtk/gtk_app.hpp"

#include <array>
#include <cstdio>

#include "shell/resize_edge.hpp"

namespace quorvel::shell {

namespace {

constexpr int fallback_width = 1200;
constexpr int fallback_height = 720;
constexpr double channel_max = 255.0;

constexpr guint any_button_mask =
    GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;

std::optional<GdkWindowEdge> gdk_edge(ResizeEdge edge) {
    switch (edge) {
        case ResizeEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
        case ResizeEdge::North: return GDK_WINDOW_EDGE_NORTH;
        case ResizeEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
        case ResizeEdge::West: return GDK_WINDOW_EDGE_WEST;
        case ResizeEdge::East: return GDK_WINDOW_EDGE_EAST;
        case ResizeEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
        case ResizeEdge::South: return GDK_WINDOW_EDGE_SOUTH;
        case ResizeEdge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
        case ResizeEdge::None: break;
    }
    return std::nullopt;
}

const char* cursor_name(GdkWindowEdge edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH: return "n-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
        case GDK_WINDOW_EDGE_WEST: return "w-resize";
        case GDK_WINDOW_EDGE_EAST: return "e-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    }
    return "default";
}

std::optional<GdkWindowEdge> edge_under(GtkWidget* widget, double x, double y) {
    return gdk_edge(resize_edge_at(x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)));
}

gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer /*self*/) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri != nullptr && accepts_navigation(uri)) return FALSE;  // WebKit's default: go
            std::fprintf(stderr, "[quorvel shell] refused navigation to %s\n", uri == nullptr ? "(none)" : uri);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            break;
    }
    return FALSE;
}

GtkWidget* on_create(WebKitWebView* /*view*/, WebKitNavigationAction* /*action*/, gpointer /*self*/) {
    return nullptr;  // no second window, ever
}

gboolean on_context_menu(WebKitWebView* /*view*/, WebKitContextMenu* /*menu*/, GdkEvent* /*event*/,
                         WebKitHitTestResult* /*hit*/, gpointer /*self*/) {
#ifdef QUORVEL_DEV_SERVER_URL
    return FALSE;  // a development build keeps "Inspect Element"
#else
    return TRUE;
#endif
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer /*self*/) {
    const char* uri = webkit_web_view_get_uri(view);
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && uri != nullptr && accepts_origin(uri)) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

void on_script_message(WebKitUserContentManager* /*manager*/, WebKitJavascriptResult* result, gpointer self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (jsc_value_is_string(value) == FALSE) return;  // not from our script
    gchar* text = jsc_value_to_string(value);
    static_cast<ShellWindow*>(self)->handle_message_text(text);
    g_free(text);
}

}  // namespace

ShellWindow::ShellWindow(GtkApp& app, std::uint64_t id, const WindowConfig& config, WebKitWebView* view)
    : m_app(app), m_id(id), m_label(config.label), m_resizable(config.resizable), m_view(view) {
    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    const std::string title(config.title);
    gtk_window_set_title(m_window, title.c_str());
    gtk_window_set_default_size(m_window, config.width > 0 ? config.width : fallback_width,
                                config.height > 0 ? config.height : fallback_height);
    if (config.min_width > 0 || config.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = config.min_width;
        hints.min_height = config.min_height;
        gtk_window_set_geometry_hints(m_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(m_window, config.decorations ? TRUE : FALSE);
    gtk_window_set_resizable(m_window, config.resizable ? TRUE : FALSE);

    // The window's own colour shows wherever the view has not painted yet.
    m_background_css = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(m_window)),
                                   GTK_STYLE_PROVIDER(m_background_css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    set_background(config.background);

    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    gtk_widget_show(GTK_WIDGET(m_view));

    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_view, "motion-notify-event", G_CALLBACK(on_motion), this);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(m_view, "leave-notify-event", G_CALLBACK(on_leave), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_view, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(m_view, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(m_view, "permission-request", G_CALLBACK(on_permission_request), this);

    // Connected before the handler is registered, so no message is missed.
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(m_view);
    const std::string detailed = "script-message-received::" + std::string(bridge_handler_name);
    g_signal_connect(content, detailed.c_str(), G_CALLBACK(on_script_message), this);
    const std::string handler(bridge_handler_name);
    webkit_user_content_manager_register_script_message_handler(content, handler.c_str());

    if (config.maximized) gtk_window_maximize(m_window);
    if (config.visible) gtk_widget_show(GTK_WIDGET(m_window));
}

ShellWindow::~ShellWindow() {
    if (m_background_css != nullptr) g_object_unref(m_background_css);
}

void ShellWindow::handle_message_text(std::string_view text) { m_app.handle_message(*this, text); }

Result<void> ShellWindow::show() {
    if (m_destroyed) return make_error("the window is closed");
    gtk_widget_show(GTK_WIDGET(m_window));
    return {};
}

Result<void> ShellWindow::hide() {
    if (m_destroyed) return make_error("the window is closed");
    gtk_widget_hide(GTK_WIDGET(m_window));
    return {};
}

Result<void> ShellWindow::iconify() {
    if (m_destroyed) return make_error("the window is closed");
    gtk_window_iconify(m_window);
    return {};
}

Result<void> ShellWindow::set_focus() {
    if (m_destroyed) return make_error("the window is closed");
    gtk_window_present(m_window);
    return {};
}

Result<void> ShellWindow::set_icon(const Icon& icon) {
    if (m_destroyed) return make_error("the window is closed");
    const auto expected = static_cast<std::size_t>(icon.width > 0 ? icon.width : 0) *
                          static_cast<std::size_t>(icon.height > 0 ? icon.height : 0) * 4;
    if (expected == 0 || icon.rgba.size() != expected) {
        return make_error("invalid window icon: " + std::to_string(icon.rgba.size()) + " bytes for " +
                          std::to_string(icon.width) + " x " + std::to_string(icon.height) + " RGBA pixels");
    }
    // The pixbuf keeps its own copy: the caller's pixels need not outlive it.
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    g_bytes_unref(bytes);
    gtk_window_set_icon(m_window, pixbuf);
    g_object_unref(pixbuf);
    return {};
}

void ShellWindow::evaluate(const std::string& script) {
    if (m_destroyed) return;
    // Never hand a payload to a page that is not ours.
    const char* uri = webkit_web_view_get_uri(m_view);
    if (uri == nullptr || !accepts_origin(uri)) return;
    webkit_web_view_evaluate_javascript(m_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void ShellWindow::set_background(const Rgba& color) {
    const GdkRGBA rgba{
        .red = color.red / channel_max,
        .green = color.green / channel_max,
        .blue = color.blue / channel_max,
        .alpha = color.alpha / channel_max,
    };
    webkit_web_view_set_background_color(m_view, &rgba);
    std::array<char, 96> css{};
    std::snprintf(css.data(), css.size(), "window { background-color: rgba(%u, %u, %u, %.3f); }", unsigned{color.red},
                  unsigned{color.green}, unsigned{color.blue}, rgba.alpha);
    gtk_css_provider_load_from_data(m_background_css, css.data(), -1, nullptr);
}

Answer ShellWindow::run_command(ShellCommand command, const std::variant<Json, BytesPayload>& body) {
    Answer done = Answer::success("null");
    if (m_destroyed) return Answer::failure("the window is closed");
    switch (command) {
        case ShellCommand::Minimize:
            gtk_window_iconify(m_window);
            return done;
        case ShellCommand::Maximize:
            gtk_window_maximize(m_window);
            return done;
        case ShellCommand::Unmaximize:
            gtk_window_unmaximize(m_window);
            return done;
        case ShellCommand::ToggleMaximize:
            if (gtk_window_is_maximized(m_window) != FALSE) {
                gtk_window_unmaximize(m_window);
            } else {
                gtk_window_maximize(m_window);
            }
            return done;
        case ShellCommand::IsMaximized:
            return Answer::success(gtk_window_is_maximized(m_window) != FALSE ? "true" : "false");
        case ShellCommand::IsVisible:
            return Answer::success(gtk_widget_get_visible(GTK_WIDGET(m_window)) != FALSE ? "true" : "false");
        case ShellCommand::StartDragging:
            // The page asks from its mousedown handler, after the press went
            // by us; the window manager takes over from that press.
            if (!m_last_press) return Answer::failure("no mouse button is held to drag the window with");
            gtk_window_begin_move_drag(m_window, static_cast<gint>(m_last_press->button), m_last_press->x_root,
                                       m_last_press->y_root, m_last_press->time);
            return done;
        case ShellCommand::Show:
            (void)show();
            return done;
        case ShellCommand::Hide:
            (void)hide();
            return done;
        case ShellCommand::SetFocus:
            (void)set_focus();
            return done;
        case ShellCommand::SetBackgroundColor: {
            const auto color = parse_background_color(body);
            if (!color) return Answer::failure(color.error());
            set_background(*color);
            return done;
        }
        case ShellCommand::Close:
        case ShellCommand::AppVersion:
            break;  // the app's, not the window's
    }
    return Answer::failure(command_not_found_text(shell_command_name(command)));
}

void ShellWindow::destroy() {
    if (m_destroyed) return;
    gtk_widget_destroy(GTK_WIDGET(m_window));  // on_destroy follows at once
}

bool ShellWindow::resize_grips_active() const {
    if (!m_resizable || m_destroyed) return false;
    if (gtk_window_is_maximized(m_window) != FALSE) return false;
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(m_window));
    return native == nullptr || (gdk_window_get_state(native) & GDK_WINDOW_STATE_FULLSCREEN) == 0;
}

void ShellWindow::set_edge_cursor(std::optional<GdkWindowEdge> edge) {
    m_cursor_edge = edge;
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(m_view));
    if (native == nullptr) return;
    if (!edge) {
        // WebKit sets its own cursor again with the page's next change.
        gdk_window_set_cursor(native, nullptr);
        return;
    }
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(native), cursor_name(*edge));
    gdk_window_set_cursor(native, cursor);
    if (cursor != nullptr) g_object_unref(cursor);
}

gboolean ShellWindow::on_delete(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer self) {
    auto* window = static_cast<ShellWindow*>(self);
    // FALSE lets GTK destroy the window; TRUE keeps it.
    return window->m_app.close_requested(*window) ? FALSE : TRUE;
}

void ShellWindow::on_destroy(GtkWidget* /*widget*/, gpointer self) {
    auto* window = static_cast<ShellWindow*>(self);
    window->m_destroyed = true;
    g_signal_handlers_disconnect_by_data(window->m_window, window);
    g_signal_handlers_disconnect_by_data(window->m_view, window);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(window->m_view), window);
    window->m_app.window_destroyed(*window);
}

gboolean ShellWindow::on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self) {
    auto* window = static_cast<ShellWindow*>(self);
    // While a button is held the page owns the pointer (a selection, a
    // slider): the bands only matter for a fresh press.
    if (!window->resize_grips_active() || (event->state & any_button_mask) != 0) {
        if (window->m_cursor_edge) window->set_edge_cursor(std::nullopt);
        return FALSE;
    }
    const auto edge = edge_under(widget, event->x, event->y);
    if (edge != window->m_cursor_edge) window->set_edge_cursor(edge);
    return edge ? TRUE : FALSE;
}

gboolean ShellWindow::on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer self) {
    auto* window = static_cast<ShellWindow*>(self);
    if (event->type != GDK_BUTTON_PRESS) return FALSE;  // double and triple clicks go to the page
    if (event->button == GDK_BUTTON_PRIMARY && window->resize_grips_active()) {
        if (const auto edge = edge_under(widget, event->x, event->y)) {
            gtk_window_begin_resize_drag(window->m_window, *edge, static_cast<gint>(event->button),
                                         static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                         event->time);
            return TRUE;
        }
    }
    window->m_last_press = ButtonPress{
        .button = event->button,
        .x_root = static_cast<gint>(event->x_root),
        .y_root = static_cast<gint>(event->y_root),
        .time = event->time,
    };
    return FALSE;
}

gboolean ShellWindow::on_leave(GtkWidget* /*widget*/, GdkEventCrossing* /*event*/, gpointer self) {
    auto* window = static_cast<ShellWindow*>(self);
    if (window->m_cursor_edge) window->set_edge_cursor(std::nullopt);
    return FALSE;
}

void ShellWindow::on_view_close(WebKitWebView* view, gpointer self) {
    auto* window = static_cast<ShellWindow*>(self);
    // Under automation this is the driver closing its browsing context (its
    // session ends): nobody's close request, and a close prompt that nobody
    // answers would keep the driver waiting. The window simply goes.
    if (webkit_web_view_is_controlled_by_automation(view) != FALSE) {
        window->m_app.close_window(window->id());
        return;
    }
    // Otherwise the page asked (window.close()): the same path as the window
    // manager's close.
    window->m_app.request_close(window->id());
}

void ShellWindow::on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer self) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* window = static_cast<ShellWindow*>(self);
    ++window->m_document;
    // The signal is the main frame's: a new document has replaced the old
    // one, and with it whatever that page was about to answer.
    window->m_app.page_reset(*window);
}

void ShellWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                            gpointer self) {
    auto* window = static_cast<ShellWindow*>(self);
    window->m_app.page_reset(*window);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // A blank window helps nobody: the page starts again and reads its state
    // back from the program.
    std::fprintf(stderr, "[quorvel shell] the web process ended (%s); reloading the page\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
    webkit_web_view_reload(view);
}

}  // namespace quorvel::shell
