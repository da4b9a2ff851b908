// The program's entry: builds the shared state, registers it and the hooks
// with the desktop shell, and runs the shell's event loop until the process
// ends. Every failure before the loop serves writes one line to stderr and
// ends the process at once; nothing is saved.
#include "app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/app.hpp"
#include "app/close.hpp"
#include "app/dispatch.hpp"
#include "app/tray.hpp"
#include "services/update/pending.hpp"
#include "shell/paths.hpp"
#include "shell/context.hpp"
#include "shell/gtk/shell.hpp"

namespace quorvel {

namespace {

constexpr std::size_t context_thread_stack_bytes = 8UL * 1024 * 1024;

[[noreturn]] void stop_with(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(1);
}

// The context is generated data whose construction may recurse deeply over
// the asset table; it is built on a thread with a large stack.
shell::AppContext build_context_on_large_stack() {
    struct Job {
        std::optional<shell::AppContext> context;
    } job;
    pthread_attr_t attributes;
    pthread_t thread{};
    const bool created = pthread_attr_init(&attributes) == 0 &&
                         pthread_attr_setstacksize(&attributes, context_thread_stack_bytes) == 0 &&
                         pthread_create(
                             &thread, &attributes,
                             [](void* argument) -> void* {
                                 static_cast<Job*>(argument)->context = shell::make_app_context();
                                 return nullptr;
                             },
                             &job) == 0;
    pthread_attr_destroy(&attributes);
    if (!created) stop_with("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.context) stop_with("the generated context failed during creation");
    return *job.context;
}

shell::ShellOptions parse_options(int argc, char** argv) {
    shell::ShellOptions options;
    options.argc = argc;
    options.argv = argv;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    }
    return options;
}

// The update component's settings from the context. QUORVEL_UPDATE_ENDPOINT,
// QUORVEL_UPDATE_PUBKEY and QUORVEL_UPDATE_CA_FILE in the environment take
// their place, so a test can point a built program at a feed of its own:
// whoever sets a process's environment can run any code in it anyway.
update::UpdateConfig update_config(const shell::AppContext& context) {
    const auto from_env = [](const char* name, std::string_view fallback) {
        const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read before any thread starts
        return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
    };
    update::UpdateConfig config;
    config.settings.endpoint = from_env("QUORVEL_UPDATE_ENDPOINT", context.update_endpoint);
    config.settings.public_key = from_env("QUORVEL_UPDATE_PUBKEY", context.update_pubkey);
    config.settings.ca_file = from_env("QUORVEL_UPDATE_CA_FILE", "");
    config.settings.current_version = std::string(context.version);
    config.settings.executable = shell::running_executable();
    config.release_page_base = std::string(context.release_page_base);
    return config;
}

}  // namespace

void run(int argc, char** argv) {
    auto key = random_secret_key();
    if (!key) stop_with(key.error());
    auto state = std::make_shared<AppState>(*key);

    const shell::AppContext context = build_context_on_large_stack();
    shell::Builder builder;
    builder.manage(state);
    builder.manage(std::make_shared<update::PendingUpdateState>());
    auto updates = std::make_shared<update::UpdateConfig>(update_config(context));
    // An install cut short (a crash, a kill) left its copy of the program
    // beside it, up to 512 MiB that no later run would ever use.
    static_cast<void>(update::remove_install_leftovers(updates->settings.executable));
    builder.manage(std::move(updates));
    Dispatcher dispatcher;
    builder.invoke_handler(dispatcher);

    builder.setup([state, icon = context.default_window_icon](shell::AppHandle& app) {
        SetupEnv env;
        env.default_window_icon = icon;
        // setup_app asks for the tray only when there is an icon.
        env.build_tray = [&app, icon]() -> Result<void> { return icon ? build_tray(app, *icon) : Result<void>{}; };
        return setup_app(app, state, env);
    });
    builder.on_window_event(handle_close_requested);
    // A reloaded or dead page will never answer a prompt it was sent.
    builder.on_page_reset([](shell::AppHandle& /*app*/) { clear_close_prompt(); });

    auto result = builder.run(context, parse_options(argc, argv), [](shell::AppHandle& app, shell::RunEvent event) {
        if (event != shell::RunEvent::Exit) return;
        if (const auto shared = app.state<AppState>()) flush_session_at_exit(*shared);
    });
    stop_with("error while building the application: " + (result ? std::string("the event loop ended") : result.error()));
}

}  // namespace quorvel
