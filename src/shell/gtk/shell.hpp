// The desktop shell over GTK 3 and WebKitGTK 4.1.
//
// The program registers its managed state and hooks on a Builder, then hands
// it the generated context and runs the event loop:
//
//   Builder builder;
//   builder.manage(state).invoke_handler(...).setup(...).on_window_event(...)
//          .on_page_reset(...);
//   builder.run(context, on_run_event);   // never returns
//
// The loop's first (Ready) event creates the window `main` (hidden), then runs
// the setup hook once. An exit request runs the Exit run event, closes the
// windows and ends the process with the requested code without running static
// destructors (a background writer may still be busy).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/request.hpp"
#include "base/result.hpp"
#include "shell/app_handle.hpp"
#include "shell/context.hpp"

namespace quorvel::shell {

enum class RunEvent {
    Ready,          // the loop runs; windows exist; setup has run
    ExitRequested,  // exit() was called; the Exit event follows
    Exit,           // last chance to save; the windows close after it
};

struct ShellOptions {
    // Started with --automation: the web context allows automation and hands
    // the main web view to the WebDriver session. Off otherwise.
    bool automation = false;
    int argc = 0;
    char** argv = nullptr;
};

using InvokeHandler = std::function<bool(AppHandle&, Request&&)>;
using SetupHook = std::function<Result<void>(AppHandle&)>;
using WindowEventHook = std::function<void(AppHandle&, WindowEvent&)>;
using RunEventHook = std::function<void(AppHandle&, RunEvent)>;
/// The main window's page went away: a new document was committed (a load or
/// a reload) or its web process ended. Whatever the page was asked and has
/// not answered will not be answered.
using PageResetHook = std::function<void(AppHandle&)>;

class Builder {
public:
    Builder();
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    template <typename T>
    Builder& manage(std::shared_ptr<T> value) {
        states().manage(std::move(value));
        return *this;
    }
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventHook hook);
    Builder& on_page_reset(PageResetHook hook);

    /// Initialises GTK (a failure is returned, e.g. no display), creates the
    /// loop and runs it. Returns only with an error; otherwise the process ends
    /// inside with the exit code.
    Result<void> run(const AppContext& context, const ShellOptions& options, RunEventHook on_run_event);

private:
    StateRegistry& states();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace quorvel::shell
