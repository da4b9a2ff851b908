// The command dispatcher: the one table of the front end's 35 commands.
//
// Each request is matched byte for byte against the table on the UI thread.
// Inline commands run there to completion; spawned ones move, responder and
// all, into a task on the async runtime and answer from there. Either way an
// argument error is an answer, never a failure of the dispatch, and every
// request the dispatcher takes is answered exactly once.
#pragma once

#include <array>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/request.hpp"
#include "shell/app_handle.hpp"

namespace quorvel {

namespace runtime {
class Runtime;
}

enum class Road { Inline, Spawned };

using InlineBody = Answer (*)(shell::AppHandle& app, const Request& request);
using SpawnedBody = boost::asio::awaitable<Answer> (*)(shell::AppHandle& app, const Request& request);

struct CommandEntry {
    std::string_view name;
    Road road;
    // The body of the entry's road; the other one stays null.
    InlineBody inline_body = nullptr;
    SpawnedBody spawned_body = nullptr;
};

inline constexpr std::size_t command_count = 36;

/// The table, in the order of the front end's command list.
[[nodiscard]] const std::array<CommandEntry, command_count>& command_table();

/// The entry with exactly this name, or null.
[[nodiscard]] const CommandEntry* find_command(std::string_view name);

class Dispatcher {
public:
    explicit Dispatcher(runtime::Runtime& runtime) : m_runtime(&runtime) {}
    /// On the process's runtime, which the first spawned command starts: its
    /// threads are no part of the window's start.
    Dispatcher() = default;

    /// Takes the request if its name is a command (true) and answers it now
    /// or later; leaves it alone otherwise (false) for the shell's
    /// "Command {} not found".
    bool operator()(shell::AppHandle& app, Request&& request);

private:
    runtime::Runtime* m_runtime = nullptr;  // null: the process's runtime
};

}  // namespace quorvel
