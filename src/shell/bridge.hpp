// The protocol between our page and the shell, as pure functions.
//
// Page to shell: the script from bridge_user_script, injected at document
// start into the top frame of our own pages only, posts every call as JSON
// text to the script message handler "quorvel":
//
//   {"token": T, "id": N, "cmd": "get_config", "args": {...}}
//   {"token": T, "id": N, "cmd": "...", "bytes": "<base64>"}   (binary args)
//
// T is a random secret of this process, held only in the script's closure, so
// a frame of another origin (which never gets the script) cannot forge calls;
// the shell also checks that the web view shows one of our pages.
//
// Shell to page: scripts evaluated in the view's main frame call two
// functions that the user script defines (non-enumerable, not writable):
//
//   window.__quorvel_reply(N, ok, "<text>")    ok: the text is the answer's
//                                              JSON; else the error text
//   window.__quorvel_events(["<name>", "<json>", "<name>", "<json>", ...])
//                                              the events in order, each to
//                                              the listeners of its name
//
// Every text crosses as a JavaScript string literal that we build ourselves
// (js_string_literal) and the page parses: nothing of a payload is ever
// evaluated as code, whatever bytes it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/request.hpp"
#include "base/result.hpp"
#include "shell/assets.hpp"
#include "shell/context.hpp"

namespace quorvel::shell {

/// Our URI scheme and the one host it serves.
inline constexpr std::string_view app_scheme = "quorvel";
inline constexpr std::string_view app_origin = "quorvel://app";
/// The name of the script message handler (window.webkit.messageHandlers.quorvel).
inline constexpr std::string_view bridge_handler_name = "quorvel";

/// One call from the page.
struct BridgeMessage {
    std::uint64_t id = 0;
    std::string cmd;
    std::variant<Json, BytesPayload> body;
};

/// A fresh per-process secret: 32 random bytes as 64 hex digits.
[[nodiscard]] std::string make_bridge_token();

/// The script that defines window.__quorvel (see the top of this file). The
/// token is embedded as a string literal.
[[nodiscard]] std::string bridge_user_script(std::string_view token);

/// `json` with every \u escape of a lone UTF-16 surrogate (a high one not
/// followed by a low one's escape, or a low one alone) replaced by \ufffd.
/// JSON.stringify writes such escapes for strings cut through a pair, and
/// the parser refuses them; a pair stays as it is.
[[nodiscard]] std::string replace_lone_surrogate_escapes(std::string_view json);

/// Reads one posted message; a lone surrogate in any string reads as U+FFFD.
/// Fails on malformed JSON, a missing or wrong token, a missing or mistyped
/// field, or base64 that does not decode; refused_call_id says whether the
/// page is to hear of it.
[[nodiscard]] Result<BridgeMessage> parse_bridge_message(std::string_view text, std::string_view expected_token);

/// The call to answer with the refusal of a message that parse_bridge_message
/// refused: its id when the message carries our token and a call id, even
/// when it is no valid JSON (then read from the start our page writes,
/// {"token":…,"id":…). Nothing for a wrong token or no id: such a message
/// did not come from a call of our page.
[[nodiscard]] std::optional<std::uint64_t> refused_call_id(std::string_view text, std::string_view expected_token);

/// True only for a URI of our own origin, `quorvel://app` followed by the end,
/// '/', '?' or '#' (and, in a build with QUORVEL_DEV_SERVER_URL, that origin).
/// It decides both whether a page may call the shell and where the web view
/// may navigate.
[[nodiscard]] bool accepts_origin(std::string_view uri);

/// Where the web view may navigate, in any frame: our own pages, and blob
/// URIs that our own page made (file downloads of generated exports). A blob
/// page gets no bridge: accepts_origin refuses it.
[[nodiscard]] bool accepts_navigation(std::string_view uri);

/// The URI the window opens: "quorvel://app/", or the development server in a
/// build that names one.
[[nodiscard]] std::string_view start_uri();

/// The asset path of a request to our scheme: "quorvel://app/a/b.js?v=1#x"
/// gives "/a/b.js", "quorvel://app" gives "/". Nothing for any other host.
[[nodiscard]] std::optional<std::string> app_asset_path(std::string_view uri);

/// `text` as a double-quoted literal that is valid JSON and JavaScript and
/// safe inside an HTML script element: quotes, backslashes and control
/// characters escaped, '<' and '>' as \u003c and \u003e, U+2028 and U+2029
/// escaped, invalid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string js_string_literal(std::string_view text);

/// Settles the page's call `id` with `answer`.
[[nodiscard]] std::string reply_script(std::uint64_t id, const Answer& answer);

/// An event on its way to the page, as a batch script carries it: the
/// string literals of its name and of its payload's JSON text, `"name","json"`.
/// Made where the event is emitted, so the UI thread only joins them.
struct PendingEvent {
    std::string entry;
};

[[nodiscard]] PendingEvent pending_event(std::string_view name, std::string_view payload_json);

/// `events` in their order as few scripts as fit in `max_script_bytes`
/// each; a script hands its events to the page's listeners one after the
/// other. An event too large for the bound goes alone in a script of its own.
[[nodiscard]] std::vector<std::string> event_batch_scripts(std::span<const PendingEvent> events,
                                                           std::size_t max_script_bytes);

/// The policy sent when the asset table brings none of its own.
[[nodiscard]] std::string_view default_content_security_policy();
/// The table's policy (with its inline-script hashes) when it has one, else
/// the default.
[[nodiscard]] std::string_view content_security_policy_for(const AssetTable& table);

/// The calls the shell answers itself, never the program's dispatcher.
enum class ShellCommand {
    Minimize,
    Maximize,
    Unmaximize,
    ToggleMaximize,
    IsMaximized,
    IsVisible,
    Close,
    StartDragging,
    Show,
    Hide,
    SetFocus,
    SetBackgroundColor,
    AppVersion,
};

/// True for every name of the shell's own namespace ("plugin:..."): such a
/// call is answered by the shell even when it names no command of it.
[[nodiscard]] bool is_shell_command_name(std::string_view cmd);
/// The shell command `cmd` names ("plugin:window|minimize", ...,
/// "plugin:app|version"), if any.
[[nodiscard]] std::optional<ShellCommand> parse_shell_command(std::string_view cmd);
/// The wire name of a shell command.
[[nodiscard]] std::string_view shell_command_name(ShellCommand command);

/// The `color` argument of set_background_color: [r, g, b] or [r, g, b, a],
/// integers from 0 to 255 (a missing alpha is opaque).
[[nodiscard]] Result<Rgba> parse_background_color(const std::variant<Json, BytesPayload>& body);

/// The answer to a call nobody handles.
[[nodiscard]] std::string command_not_found_text(std::string_view cmd);

}  // namespace quorvel::shell
