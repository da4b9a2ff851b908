// The running program on GTK: start-up, the bridge's dispatch, events, exit
// and restart.
//
// Start-up: GTK (without its GL where nothing uses it), then one web context
// with our scheme, then on the loop's first idle the main window (hidden),
// the setup hook and the Ready event.
// The setup hook runs before the loop serves anything else, so no request of
// the page reaches the program before setup is done.
//
// Events: those emitted within one flush interval reach the page in one
// script (see deliver_event), so a steady stream costs the page a few
// scripts a second, not one per event.
//
// Exit: every path (exit(), restart(), the last window closing) ends in
// finish_exit on the UI thread: ExitRequested, Exit (the program saves there),
// the windows go, and the process ends with _exit, or replaces itself with
// execv for a restart. Static destructors never run: a background writer may
// still hold files and locks at that point.
#include "shell/gtk/gtk_app.hpp"

#include <linux/close_range.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <optional>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/atomic_file.hpp"
#include "shell/compositing.hpp"
#include "shell/downloads.hpp"
#include "shell/paths.hpp"

namespace quorvel::shell {

namespace {

constexpr const char* restart_executable = "/proc/self/exe";
constexpr const char* threads_folder = "/proc/self/task";
constexpr const char* render_nodes_folder = "/dev/dri";
constexpr std::string_view render_node_prefix = "renderD";
constexpr const char* dmabuf_renderer_switch = "WEBKIT_DISABLE_DMABUF_RENDERER";
constexpr const char* gdk_gl_switch = "GDK_GL";
// The web view's own files (localStorage and the like), apart from ours.
constexpr const char* web_data_folder = "webview";
// Events are handed to the page at most this often; an event after a quiet
// stretch goes at once.
constexpr std::chrono::milliseconds event_flush_interval{200};
// The largest script of several events (a larger event goes alone).
constexpr std::size_t max_event_script_bytes = std::size_t{1} << 20;
constexpr std::uint64_t all_events = std::numeric_limits<std::uint64_t>::max();

// Any thread may add an idle source to the default main context. The boxed
// function is owned by the source and freed with it.
gboolean run_posted(gpointer work) {
    (*static_cast<std::function<void()>*>(work))();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer work) { delete static_cast<std::function<void()>*>(work); }

[[noreturn]] void fail_setup(const std::string& text) {
    std::fprintf(stderr, "Failed to setup app: %s\n", text.c_str());
    std::fflush(stderr);
    _exit(1);
}

// After a restart the helpers the replaced program started (the web
// engine's processes) are still our children and end once they notice; this
// program never started them, so nobody would wait for them and each would
// stay behind as a zombie. Each is reaped when it ends.
void reap_inherited_children() {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(threads_folder, error)) {
        std::ifstream children(task.path() / "children");
        GPid pid = 0;
        while (children >> pid) g_child_watch_add(pid, [](GPid, gint, gpointer) {}, nullptr);
    }
}

bool has_render_node() {
    std::error_code error;
    return std::ranges::any_of(std::filesystem::directory_iterator(render_nodes_folder, error), [](const auto& entry) {
        return entry.path().filename().string().starts_with(render_node_prefix);
    });
}

std::optional<std::string_view> environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string_view>{value};
}

std::string_view environment(const char* name) { return environment_value(name).value_or(std::string_view{}); }

// How the machine can composite the page; see shell/compositing.hpp.
Compositing machine_compositing() {
    return compositing_for(has_render_node(), environment("LIBGL_ALWAYS_SOFTWARE"), environment("GALLIUM_DRIVER"));
}

// GTK with the DMA-BUF renderer off where the machine has no GPU for it
// (see dmabuf_renderer_unused), and GDK's GL switched off where nothing
// would use it (see gdk_gl_unused). GDK reads GDK_GL once, while it starts. The variable
// stays: the web engine's processes, which start GTK too and make no GDK GL
// context either (their GL is EGL of their own), inherit it and skip the
// same probe. (GDK keeps the visuals it probed in a property of the root
// window, GDK_VISUALS, where a later GTK client finds them; with this
// process's probe gone, the web process would otherwise probe for itself,
// on the way to the first paint.) No other thread runs yet: the runtime
// starts with the first spawned command.
bool start_gtk(Compositing machine) {
    if (dmabuf_renderer_unused(machine, environment_value(dmabuf_renderer_switch))) {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the only thread of the process
        setenv(dmabuf_renderer_switch, "1", 1);
    }
    if (gdk_gl_unused(environment_value(dmabuf_renderer_switch), environment_value(gdk_gl_switch))) {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the only thread of the process
        setenv(gdk_gl_switch, "disable", 1);
    }
    return gtk_init_check(nullptr, nullptr) != FALSE;
}

void note(const char* what, std::string_view detail) {
    std::fprintf(stderr, "[quorvel shell] %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
}

struct Version {
    guint major = 0;
    guint minor = 0;
    guint micro = 0;
};

// "0.3.0" -> 0, 3, 0; missing or odd parts read as 0.
Version parse_version(std::string_view text) {
    Version version;
    const std::array parts{&version.major, &version.minor, &version.micro};
    for (guint* part : parts) {
        const auto dot = text.find('.');
        const std::string_view piece = text.substr(0, dot);
        std::from_chars(piece.data(), piece.data() + piece.size(), *part);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return version;
}

const char* reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 404: return "Not Found";
        default: return "Internal Server Error";
    }
}

}  // namespace

// ------------------------------------------------------------------ Builder

struct Builder::Impl {
    GtkApp app;
};

Builder::Builder() : m_impl(std::make_unique<Impl>()) {}
Builder::~Builder() = default;

Builder& Builder::invoke_handler(InvokeHandler handler) {
    m_impl->app.hooks().invoke = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    m_impl->app.hooks().setup = std::move(hook);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHook hook) {
    m_impl->app.hooks().window_event = std::move(hook);
    return *this;
}

Builder& Builder::on_page_reset(PageResetHook hook) {
    m_impl->app.hooks().page_reset = std::move(hook);
    return *this;
}

Result<void> Builder::run(const AppContext& context, const ShellOptions& options, RunEventHook on_run_event) {
    return m_impl->app.run(context, options, std::move(on_run_event));
}

StateRegistry& Builder::states() { return m_impl->app.states(); }

// ------------------------------------------------------------------ GtkApp

Result<AppPaths> GtkApp::paths() const {
    // Before run() there is no identifier, and the bare XDG folders are not ours.
    if (m_context.identifier.empty()) return make_error("unknown path");
    return resolve_app_paths_from_environment(m_context.identifier);
}

Window* GtkApp::window(std::string_view label) {
    for (const auto& window : m_windows) {
        if (window->label() == label) return window.get();
    }
    return nullptr;
}

ShellWindow* GtkApp::find_window(std::uint64_t id) {
    for (const auto& window : m_windows) {
        if (window->id() == id) return window.get();
    }
    return nullptr;
}

void GtkApp::post_to_ui(std::function<void()> work) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)), free_posted);
}

Result<void> GtkApp::run(const AppContext& context, const ShellOptions& options, RunEventHook on_run_event) {
    m_ui_thread = std::this_thread::get_id();
    m_context = context;
    m_options = options;
    m_on_run_event = std::move(on_run_event);
    for (int i = 0; options.argv != nullptr && i < options.argc && options.argv[i] != nullptr; ++i) {
        m_argv.emplace_back(options.argv[i]);
    }
    m_executable = running_executable();
    if (m_context.assets == nullptr) return make_error("the application context carries no front-end files");

    // GTK's own options are not ours to parse; the command line stays whole
    // for a restart.
    m_compositing = machine_compositing();
    if (!start_gtk(m_compositing)) return make_error("failed to initialise GTK: cannot open display");
    reap_inherited_children();

    m_token = make_bridge_token();
    m_user_script = bridge_user_script(m_token);
    if (auto created = create_web_context(options); !created) return created;

    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
            static_cast<GtkApp*>(self)->on_ready();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
    return {};
}

Result<void> GtkApp::create_web_context(const ShellOptions& options) {
    WebKitWebsiteDataManager* manager = nullptr;
    if (const auto app_paths = paths()) {
        const std::string data_dir = (app_paths->data_dir / web_data_folder).string();
        const std::string cache_dir = (app_paths->cache_dir / web_data_folder).string();
        manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                                  cache_dir.c_str(), nullptr);
    } else {
        // Without a home the page still runs; its saved appearance lasts
        // only for this run.
        note("web view data kept in memory only", app_paths.error());
        manager = webkit_website_data_manager_new_ephemeral();
    }
    m_web_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    const std::string scheme(app_scheme);
    webkit_web_context_register_uri_scheme(m_web_context, scheme.c_str(), on_scheme_request, this, nullptr);
    // Secure: the page is a secure context (clipboard, notifications);
    // CORS-enabled: module scripts load from it.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    // Exports the page saves (blob links with a download name).
    g_signal_connect(m_web_context, "download-started", G_CALLBACK(on_download_started), this);

    if (options.automation) {
        webkit_web_context_set_automation_allowed(m_web_context, TRUE);
        g_signal_connect(m_web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    return {};
}

void GtkApp::on_ready() {
    if (auto created = create_window(m_context.main_window); !created) fail_setup(created.error());
    if (m_hooks.setup) {
        if (auto done = m_hooks.setup(*this); !done) fail_setup(done.error());
    }
    run_run_event(RunEvent::Ready);
}

Result<void> GtkApp::create_window(const WindowConfig& config) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The bridge goes into our own pages only, top frame only.
    const std::string own_pages = std::string(app_origin) + "/*";
#ifdef QUORVEL_DEV_SERVER_URL
    const std::string dev_pages = std::string(QUORVEL_DEV_SERVER_URL) + "/*";
    const std::array<const gchar*, 3> allow_list{own_pages.c_str(), dev_pages.c_str(), nullptr};
#else
    const std::array<const gchar*, 2> allow_list{own_pages.c_str(), nullptr};
#endif
    WebKitUserScript* script =
        webkit_user_script_new(m_user_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list.data(), nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
#ifdef QUORVEL_DEV_SERVER_URL
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#else
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (m_compositing == Compositing::OnDemand) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND);
    }

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                                    //
                                              "web-context", m_web_context,                           //
                                              "user-content-manager", content,                        //
                                              "settings", settings,                                   //
                                              "is-controlled-by-automation", m_options.automation ? TRUE : FALSE,  //
                                              nullptr));
    g_object_unref(content);
    g_object_unref(settings);

    m_windows.push_back(std::make_unique<ShellWindow>(*this, m_next_window_id++, config, view));
    const std::string uri(start_uri());
    webkit_web_view_load_uri(view, uri.c_str());
    return {};
}

void GtkApp::handle_message(ShellWindow& window, std::string_view text) {
    const char* uri = webkit_web_view_get_uri(window.view());
    if (uri == nullptr || !accepts_origin(uri)) {
        note("refused a message from", uri == nullptr ? "an empty page" : uri);
        return;
    }
    auto message = parse_bridge_message(text, m_token);
    if (!message) {
        note("refused a message", message.error());
        // A call of our page always settles, even one it could not express.
        if (const auto call_id = refused_call_id(text, m_token)) {
            responder_for(window, *call_id)(Answer::failure(message.error()));
        }
        return;
    }
    if (is_shell_command_name(message->cmd)) {
        answer_shell_command(window, *message);
        return;
    }

    // The handler may take the request (and its responder) or leave it; the
    // copy answers "not found" in the latter case. Both copies share one
    // answered flag, so the page hears exactly once.
    Responder respond = responder_for(window, message->id);
    const Responder fallback = respond;
    const std::string name = message->cmd;
    const bool handled =
        m_hooks.invoke && m_hooks.invoke(*this, Request{std::move(message->cmd), std::move(message->body), std::move(respond)});
    if (!handled) fallback(Answer::failure(command_not_found_text(name)));
}

Responder GtkApp::responder_for(const ShellWindow& window, std::uint64_t call_id) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [this, window_id = window.id(), document = window.document(), call_id, answered](const Answer& answer) {
        if (answered->exchange(true)) return;
        // Built here, on the answering thread; the UI thread only hands it on.
        std::string script = reply_script(call_id, answer);
        // The events emitted before this answer still reach the page first.
        const std::uint64_t events_before = next_event_sequence();
        post_to_ui([this, window_id, document, events_before, script = std::move(script)] {
            deliver_queued_events(events_before);
            ShellWindow* target = find_window(window_id);
            if (target == nullptr || target->document() != document) return;  // the page is gone
            target->evaluate(script);
        });
    };
}

void GtkApp::answer_shell_command(ShellWindow& window, const BridgeMessage& message) {
    const Responder respond = responder_for(window, message.id);
    const auto command = parse_shell_command(message.cmd);
    if (!command) {
        respond(Answer::failure(command_not_found_text(message.cmd)));
        return;
    }
    switch (*command) {
        case ShellCommand::AppVersion:
            respond(Answer::success(to_json_text(Json(std::string(m_context.version)))));
            return;
        case ShellCommand::Close:
            // Answered first: the close may take the page with it. The close
            // handler runs outside this message's signal, which must not
            // destroy its own web view.
            respond(Answer::success("null"));
            request_close(window.id());
            return;
        default:
            respond(window.run_command(*command, message.body));
            return;
    }
}

void GtkApp::request_close(std::uint64_t window_id) {
    post_to_ui([this, window_id] {
        ShellWindow* target = find_window(window_id);
        if (target != nullptr && close_requested(*target)) target->destroy();
    });
}

void GtkApp::close_window(std::uint64_t window_id) {
    post_to_ui([this, window_id] {
        if (ShellWindow* target = find_window(window_id)) target->destroy();
    });
}

bool GtkApp::close_requested(ShellWindow& window) {
    if (m_exiting) return true;
    if (!m_hooks.window_event) return true;
    WindowEvent event{.label = window.label(), .kind = WindowEvent::Kind::CloseRequested};
    m_hooks.window_event(*this, event);
    return !event.close_prevented;
}

void GtkApp::window_destroyed(ShellWindow& window) {
    for (auto it = m_windows.begin(); it != m_windows.end(); ++it) {
        if (it->get() != &window) continue;
        // The object is inside one of its own signal handlers: it goes once
        // that has returned.
        std::shared_ptr<ShellWindow> gone(std::move(*it));
        m_windows.erase(it);
        post_to_ui([gone] {});
        break;
    }
    if (m_windows.empty() && !m_exiting) exit(0);
}

// Whether a page takes an event is known only on the UI thread, later; a
// view showing no page of ours drops it there.
Result<void> GtkApp::deliver_event(std::string_view name, std::string_view payload_json) {
    // Escaped here, on the emitting thread: the UI thread only joins.
    PendingEvent event = pending_event(name, payload_json);
    std::optional<std::chrono::milliseconds> delay;
    {
        const std::lock_guard lock(m_events.lock);
        m_events.events.push_back(std::move(event));
        if (!m_events.delivery_scheduled) {
            m_events.delivery_scheduled = true;
            const auto since = std::chrono::steady_clock::now() - m_events.last_delivery;
            delay = since >= event_flush_interval
                        ? std::chrono::milliseconds{0}
                        : std::chrono::ceil<std::chrono::milliseconds>(event_flush_interval - since);
        }
    }
    if (!delay) return {};
    if (delay->count() == 0) {
        g_idle_add_full(G_PRIORITY_DEFAULT, on_event_delivery, this, nullptr);
    } else {
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay->count()), on_event_delivery, this, nullptr);
    }
    return {};
}

gboolean GtkApp::on_event_delivery(gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    {
        const std::lock_guard lock(app->m_events.lock);
        app->m_events.delivery_scheduled = false;
        app->m_events.last_delivery = std::chrono::steady_clock::now();
    }
    app->deliver_queued_events(all_events);
    return G_SOURCE_REMOVE;
}

std::uint64_t GtkApp::next_event_sequence() {
    const std::lock_guard lock(m_events.lock);
    return m_events.first_sequence + m_events.events.size();
}

void GtkApp::deliver_queued_events(std::uint64_t before) {
    std::vector<PendingEvent> taken;
    {
        const std::lock_guard lock(m_events.lock);
        auto& queue = m_events.events;
        const std::uint64_t wanted = before > m_events.first_sequence ? before - m_events.first_sequence : 0;
        const auto count = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(wanted, queue.size()));
        if (count == 0) return;
        if (static_cast<std::size_t>(count) == queue.size()) {
            taken.swap(queue);
        } else {
            taken.assign(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.begin() + count));
            queue.erase(queue.begin(), queue.begin() + count);
        }
        m_events.first_sequence += static_cast<std::uint64_t>(count);
    }
    for (const auto& script : event_batch_scripts(taken, max_event_script_bytes)) {
        for (const auto& window : m_windows) window->evaluate(script);
    }
}

void GtkApp::page_reset(ShellWindow& window) {
    if (window.label() != m_context.main_window.label) return;
    if (m_hooks.page_reset) m_hooks.page_reset(*this);
}

void GtkApp::exit(int code) {
    post_to_ui([this, code] {
        if (m_exiting) return;
        m_exiting = true;
        finish_exit(code);
    });
}

void GtkApp::restart() {
    m_restart_requested = true;
    exit(0);
    if (on_ui_thread()) return;
    // The UI thread ends the process (or replaces it); this caller must not
    // go on working meanwhile.
    for (;;) pause();
}

void GtkApp::run_run_event(RunEvent event) {
    if (m_on_run_event) m_on_run_event(*this, event);
}

void GtkApp::finish_exit(int code) {
    run_run_event(RunEvent::ExitRequested);
    run_run_event(RunEvent::Exit);
    std::vector<ShellWindow*> windows;
    for (const auto& window : m_windows) windows.push_back(window.get());
    for (ShellWindow* window : windows) window->destroy();
    std::fflush(stdout);
    std::fflush(stderr);
    if (m_restart_requested) exec_restart();
    _exit(code);
}

void GtkApp::exec_restart() {
    std::vector<std::string> arguments = m_argv;
    if (arguments.empty()) arguments.emplace_back(restart_executable);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Nothing of this process may leak into the next one.
    static_cast<void>(close_range(3, ~0U, CLOSE_RANGE_CLOEXEC));
    // The file as it was found at start: after an update that is the new
    // program, while /proc/self/exe still names the replaced one.
    if (!m_executable.empty()) execv(m_executable.c_str(), argv.data());
    execv(restart_executable, argv.data());
    // No /proc (a minimal container): the name we were started by.
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "failed to restart: %s\n", os_error_text(errno).c_str());
    std::fflush(stderr);
    _exit(1);
}

void GtkApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    const auto* app = static_cast<GtkApp*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const auto path = app_asset_path(uri == nullptr ? "" : uri);
    AssetResponse asset = path ? serve_asset(*app->m_context.assets, *path) : AssetResponse{404, "text/plain", {}};
    if (asset.status == 500) note("an embedded file does not decompress", *path);

    // The body moves into the GBytes, which frees it once WebKit has read it.
    auto* body = new std::string(std::move(asset.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset.status), reason_phrase(asset.status));
    webkit_uri_scheme_response_set_content_type(response, asset.mime.c_str());

    const std::string policy(content_security_policy_for(*app->m_context.assets));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // Also as a header, so that the page's fetch() sees the type.
    soup_message_headers_append(headers, "Content-Type", asset.mime.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers

    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

namespace {

// The page's suggested name, kept on the download for the events below.
constexpr const char* download_name_key = "quorvel-suggested-name";
// Set once the page was told of a failure, so WebKit's own "failed" after
// our cancel is not told again.
constexpr const char* download_reported_key = "quorvel-reported";

void report_download_failure(GtkApp& app, WebKitDownload* download, std::string_view message) {
    if (g_object_get_data(G_OBJECT(download), download_reported_key) != nullptr) return;
    g_object_set_data(G_OBJECT(download), download_reported_key, GINT_TO_POINTER(1));
    const auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(download), download_name_key));
    static_cast<void>(app.emit_event(export_failed_event, export_failed_payload(name == nullptr ? "" : name, message)));
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer self) {
    report_download_failure(*static_cast<GtkApp*>(self), download, error == nullptr ? "" : error->message);
}

// WebKit sends "finished" after "failed" too; only a download that did not
// fail is reported as saved.
void on_download_finished(WebKitDownload* download, gpointer self) {
    if (g_object_get_data(G_OBJECT(download), download_reported_key) != nullptr) return;
    const char* uri = webkit_download_get_destination(download);
    gchar* path = uri == nullptr ? nullptr : g_filename_from_uri(uri, nullptr, nullptr);
    if (path == nullptr) return;
    static_cast<void>(static_cast<GtkApp*>(self)->emit_event(export_saved_event,
                                                             export_saved_payload(std::filesystem::path(path))));
    g_free(path);
}

gboolean on_decide_download_destination(WebKitDownload* download, gchar* suggested, gpointer self) {
    auto& app = *static_cast<GtkApp*>(self);
    g_object_set_data_full(G_OBJECT(download), download_name_key, g_strdup(suggested), g_free);
    const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    const auto folder = download_folder(xdg == nullptr ? "" : xdg, std::filesystem::path(g_get_home_dir()));
    const auto exists = [](const std::filesystem::path& path) {
        std::error_code error;
        return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
    };
    const auto destination = create_directory_all(folder) ? download_destination(folder, suggested, exists)
                                                          : std::nullopt;
    if (!destination) {
        std::fprintf(stderr, "[quorvel shell] no place to save %s in %s\n", suggested, folder.c_str());
        report_download_failure(app, download, "no place to save it in " + folder.string());
        webkit_download_cancel(download);
        return TRUE;
    }
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(destination->c_str(), nullptr, &error);
    if (uri == nullptr) {
        std::fprintf(stderr, "[quorvel shell] cannot save to %s: %s\n", destination->c_str(), error->message);
        report_download_failure(app, download, error->message);
        g_error_free(error);
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

}  // namespace

void GtkApp::on_download_started(WebKitWebContext* /*context*/, WebKitDownload* download, gpointer self) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_download_destination), self);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), self);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), self);
}

void GtkApp::on_automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session, gpointer self) {
    const auto* app = static_cast<GtkApp*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    const std::string name(app->m_context.product_name);
    webkit_application_info_set_name(info, name.c_str());
    const Version version = parse_version(app->m_context.version);
    webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                        static_cast<guint64>(version.micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
}

WebKitWebView* GtkApp::on_automation_create_web_view(WebKitAutomationSession* /*session*/, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    // The session drives the one window the program has.
    Window* main = app->window(app->m_context.main_window.label);
    return main == nullptr ? nullptr : static_cast<ShellWindow*>(main)->view();
}

}  // namespace quorvel::shell
