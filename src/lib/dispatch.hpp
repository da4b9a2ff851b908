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

#include "lib/request.hpp"
#include "lib/result.hpp"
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
    // The body; null while the command is not built yet, which answers like a
    // name that no command has.
    InlineBody inline_body = nullptr;
    SpawnedBody spawned_body = nullptr;
};

inline constexpr std::size_t command_count = 35;

/// The table, in the order of the front end's command list.
[[nodiscard]] const std::array<CommandEntry, command_count>& command_table();

/// The entry with exactly this name and a body, or null.
[[nodiscard]] const CommandEntry* find_command(std::string_view name);

class Dispatcher {
public:
    explicit Dispatcher(runtime::Runtime& runtime) : m_runtime(runtime) {}

    /// Takes the request if its name is a command (true) and answers it now
    /// or later; leaves it alone otherwise (false) for the shell's
    /// "Command {} not found".
    bool operator()(shell::AppHandle& app, Request&& request);

private:
    runtime::Runtime& m_runtime;
};

/// The shell's answer to a request no handler took.
[[nodiscard]] std::string command_not_found_text(std::string_view name);

// Answer encoding shared by the command bodies.
[[nodiscard]] Answer answer_from(const Result<void>& result);
[[nodiscard]] Answer answer_from(const Result<OrderedJson>& result);
[[nodiscard]] Answer answer_from(const Result<Json>& result);

/// The text of a shell-supplied parameter that is not registered (cannot
/// happen once start-up has run; kept for the one place that looks it up).
[[nodiscard]] std::string state_not_managed_text(std::string_view field, std::string_view command);

/// The answer of a command over AppState when no AppState is registered:
/// state_not_managed_text("state", the command's name).
[[nodiscard]] Answer app_state_missing(const Request& request);

}  // namespace quorvel
