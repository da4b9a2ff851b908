#include "shell/bridge.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include <sodium.h>

#include "base/base64.hpp"

namespace quorvel::shell {

namespace {

constexpr std::size_t token_bytes = 32;
constexpr std::uint64_t max_channel = 255;

constexpr std::string_view shell_namespace = "plugin:";

constexpr std::string_view default_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
    "form-action 'none'";

struct ShellCommandName {
    ShellCommand command;
    std::string_view name;
};

constexpr std::array shell_commands{
    ShellCommandName{ShellCommand::Minimize, "plugin:window|minimize"},
    ShellCommandName{ShellCommand::Maximize, "plugin:window|maximize"},
    ShellCommandName{ShellCommand::Unmaximize, "plugin:window|unmaximize"},
    ShellCommandName{ShellCommand::ToggleMaximize, "plugin:window|toggle_maximize"},
    ShellCommandName{ShellCommand::IsMaximized, "plugin:window|is_maximized"},
    ShellCommandName{ShellCommand::IsVisible, "plugin:window|is_visible"},
    ShellCommandName{ShellCommand::Close, "plugin:window|close"},
    ShellCommandName{ShellCommand::StartDragging, "plugin:window|start_dragging"},
    ShellCommandName{ShellCommand::Show, "plugin:window|show"},
    ShellCommandName{ShellCommand::Hide, "plugin:window|hide"},
    ShellCommandName{ShellCommand::SetFocus, "plugin:window|set_focus"},
    ShellCommandName{ShellCommand::SetBackgroundColor, "plugin:window|set_background_color"},
    ShellCommandName{ShellCommand::AppVersion, "plugin:app|version"},
};

// The page half of the bridge. It captures what it needs (the message
// channel, JSON) when it runs, before any page script, so a page script that
// later replaces those globals cannot redirect the calls. The `@TOKEN@` mark
// is replaced by the token's string literal.
constexpr std::string_view user_script_template = R"js((() => {
  'use strict';
  const token = @TOKEN@;
  const channel = window.webkit.messageHandlers.quorvel;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isArray = Array.isArray;
  const pending = new Map();    // call id -> {resolve, reject}
  const listeners = new Map();  // event name -> Map(listener id -> handler)
  let nextCall = 1;
  let nextListener = 1;

  const define = (name, value) => Object.defineProperty(window, name,
    { value, writable: false, enumerable: false, configurable: false });

  const toBase64 = (data) => {
    const bytes = ArrayBuffer.isView(data)
      ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength)
      : new Uint8Array(data);
    let binary = '';
    for (let at = 0; at < bytes.length; at += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
    }
    return btoa(binary);
  };

  // Resolves with the answer's value, rejects with the error text.
  const send = (cmd, args) => new Promise((resolve, reject) => {
    const message = { token, id: nextCall++, cmd: String(cmd) };
    if (args === undefined || args === null) message.args = {};
    else if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) message.bytes = toBase64(args);
    else if (typeof args === 'object' && !Array.isArray(args)) message.args = args;
    else { reject('invalid args for command ' + message.cmd + ': expected an object'); return; }
    let text;
    try { text = stringify(message); } catch (error) { reject(String(error)); return; }
    pending.set(message.id, { resolve, reject });
    post(text);
  });

  define('__quorvel_reply', (id, ok, text) => {
    const call = pending.get(id);
    if (call === undefined) return;
    pending.delete(id);
    if (!ok) { call.reject(text); return; }
    let value;
    try { value = parse(text); } catch (error) { call.reject('invalid answer: ' + error); return; }
    call.resolve(value);
  });

  const dispatch = (event, text) => {
    const handlers = listeners.get(event);
    if (handlers === undefined) return;
    let payload;
    try { payload = parse(text); } catch (error) { return; }
    for (const handler of Array.from(handlers.values())) {
      try { handler({ event, payload }); } catch (error) { console.error(error); }
    }
  };
  // [name, payload text, name, payload text, ...], dispatched in order.
  define('__quorvel_events', (list) => {
    if (!isArray(list)) return;
    for (let at = 0; at + 1 < list.length; at += 2) dispatch(list[at], list[at + 1]);
  });

  const listen = (event, handler) => {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    const name = String(event);
    const id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => {
      const handlers = listeners.get(name);
      if (handlers === undefined) return;
      handlers.delete(id);
      if (handlers.size === 0) listeners.delete(name);
    });
  };

  const command = (name) => () => send(name);
  define('__quorvel', Object.freeze({
    invoke: (cmd, args) => send(cmd, args),
    listen,
    version: () => send('plugin:app|version'),
    window: Object.freeze({
      minimize: command('plugin:window|minimize'),
      maximize: command('plugin:window|maximize'),
      unmaximize: command('plugin:window|unmaximize'),
      toggleMaximize: command('plugin:window|toggle_maximize'),
      isMaximized: command('plugin:window|is_maximized'),
      isVisible: command('plugin:window|is_visible'),
      close: command('plugin:window|close'),
      startDragging: command('plugin:window|start_dragging'),
      show: command('plugin:window|show'),
      hide: command('plugin:window|hide'),
      setFocus: command('plugin:window|set_focus'),
      setBackgroundColor: (color) => send('plugin:window|set_background_color', { color }),
    }),
  }));
})();
)js";

constexpr std::string_view token_mark = "@TOKEN@";

// Whether `uri` is `origin` itself or a URI inside it. The character after the
// origin must end the authority: "quorvel://app.evil" and "quorvel://app@evil"
// are other hosts.
bool within_origin(std::string_view uri, std::string_view origin) {
    if (!uri.starts_with(origin)) return false;
    if (uri.size() == origin.size()) return true;
    const char next = uri[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

bool tokens_equal(std::string_view got, std::string_view expected) {
    return !expected.empty() && got.size() == expected.size() &&
           sodium_memcmp(got.data(), expected.data(), expected.size()) == 0;
}

std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

// The call id of a message that starts as our page writes it: the token
// first, then the id ({"token":"<hex>","id":<digits>,...), whatever follows.
std::optional<std::uint64_t> leading_call_id(std::string_view text, std::string_view expected_token) {
    constexpr std::string_view token_key = R"({"token":")";
    constexpr std::string_view id_key = R"(","id":)";
    if (!text.starts_with(token_key)) return std::nullopt;
    text.remove_prefix(token_key.size());
    if (text.size() < expected_token.size() || !tokens_equal(text.substr(0, expected_token.size()), expected_token)) {
        return std::nullopt;
    }
    text.remove_prefix(expected_token.size());
    if (!text.starts_with(id_key)) return std::nullopt;
    text.remove_prefix(id_key.size());
    std::uint64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc{} || end == text.data() || end == text.data() + text.size()) return std::nullopt;
    if (*end != ',' && *end != '}') return std::nullopt;
    return id;
}

void append_unicode_escape(std::string& out, unsigned value) {
    std::array<char, 7> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "\\u%04x", value);
    out += buffer.data();
}

}  // namespace

std::string make_bridge_token() {
    if (sodium_init() < 0) std::abort();  // no random source: nothing can be kept secret
    std::array<unsigned char, token_bytes> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    std::string hex(token_bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    hex.resize(token_bytes * 2);
    return hex;
}

std::string bridge_user_script(std::string_view token) {
    std::string script(user_script_template);
    script.replace(script.find(token_mark), token_mark.size(), js_string_literal(token));
    return script;
}

std::string replace_lone_surrogate_escapes(std::string_view json) {
    constexpr std::string_view replacement = "\\ufffd";
    constexpr std::size_t escape_length = 6;  // \uXXXX
    std::string out;
    out.reserve(json.size());
    std::size_t at = 0;
    while (at < json.size()) {
        if (json[at] != '\\' || at + 1 >= json.size()) {
            out += json[at++];
            continue;
        }
        if (json[at + 1] != 'u') {  // any other escape, "\\\\" among them, is two characters
            out.append(json.substr(at, 2));
            at += 2;
            continue;
        }
        const auto unit = hex4(json, at + 2);
        if (!unit || !(is_high_surrogate(*unit) || is_low_surrogate(*unit))) {
            out.append(json.substr(at, 2));
            at += 2;
            continue;
        }
        if (is_high_surrogate(*unit) && json.substr(at + escape_length, 2) == "\\u") {
            const auto next = hex4(json, at + escape_length + 2);
            if (next && is_low_surrogate(*next)) {  // a pair: one character, kept
                out.append(json.substr(at, 2 * escape_length));
                at += 2 * escape_length;
                continue;
            }
        }
        out += replacement;
        at += escape_length;
    }
    return out;
}

Result<BridgeMessage> parse_bridge_message(std::string_view raw_text, std::string_view expected_token) {
    const std::string text = replace_lone_surrogate_escapes(raw_text);
    const Json message = Json::parse(text.begin(), text.end(), nullptr, false);
    if (message.is_discarded() || !message.is_object()) return make_error("bridge message is not a JSON object");

    const auto token = message.find("token");
    if (token == message.end() || !token->is_string()) return make_error("bridge message has no token");
    if (!tokens_equal(token->get_ref<const std::string&>(), expected_token)) {
        return make_error("bridge message has a wrong token");
    }

    BridgeMessage out;
    const auto id = message.find("id");
    if (id == message.end() || !id->is_number_unsigned()) return make_error("bridge message has no call id");
    out.id = id->get<std::uint64_t>();

    const auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return make_error("bridge message has no command name");
    out.cmd = cmd->get<std::string>();

    const auto args = message.find("args");
    const auto bytes = message.find("bytes");
    if (args != message.end() && bytes != message.end()) return make_error("bridge message has both args and bytes");
    if (bytes != message.end()) {
        if (!bytes->is_string()) return make_error("bridge message has invalid base64 bytes");
        auto decoded = decode_base64(bytes->get_ref<const std::string&>());
        if (!decoded) return make_error("bridge message has invalid base64 bytes");
        out.body = BytesPayload{std::move(*decoded)};
    } else {
        if (args == message.end() || !args->is_object()) return make_error("bridge message has no argument object");
        out.body = *args;
    }
    return out;
}

std::optional<std::uint64_t> refused_call_id(std::string_view raw_text, std::string_view expected_token) {
    const std::string text = replace_lone_surrogate_escapes(raw_text);
    const Json message = Json::parse(text.begin(), text.end(), nullptr, false);
    if (message.is_discarded()) return leading_call_id(text, expected_token);
    if (!message.is_object()) return std::nullopt;
    const auto token = message.find("token");
    if (token == message.end() || !token->is_string() ||
        !tokens_equal(token->get_ref<const std::string&>(), expected_token)) {
        return std::nullopt;
    }
    const auto id = message.find("id");
    if (id == message.end() || !id->is_number_unsigned()) return std::nullopt;
    return id->get<std::uint64_t>();
}

bool accepts_origin(std::string_view uri) {
#ifdef QUORVEL_DEV_SERVER_URL
    if (within_origin(uri, QUORVEL_DEV_SERVER_URL)) return true;
#endif
    return within_origin(uri, app_origin);
}

bool accepts_navigation(std::string_view uri) {
    constexpr std::string_view blob_prefix = "blob:";
    if (uri.starts_with(blob_prefix)) uri.remove_prefix(blob_prefix.size());
    return accepts_origin(uri);
}

std::string_view start_uri() {
#ifdef QUORVEL_DEV_SERVER_URL
    return QUORVEL_DEV_SERVER_URL "/";
#else
    return "quorvel://app/";
#endif
}

std::optional<std::string> app_asset_path(std::string_view uri) {
    if (!within_origin(uri, app_origin)) return std::nullopt;
    std::string_view rest = uri.substr(app_origin.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.empty()) return std::string("/");
    return std::string(rest);
}

std::string js_string_literal(std::string_view text) {
    const std::string valid = to_valid_utf8(text);
    std::string out;
    out.reserve(valid.size() + 2);
    out += '"';
    for (std::size_t at = 0; at < valid.size(); ++at) {
        const auto byte = static_cast<unsigned char>(valid[at]);
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            // "</script>" and "<!--" must not appear, whatever the embedding.
            case '<':
            case '>':
                append_unicode_escape(out, byte);
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    append_unicode_escape(out, byte);
                } else if (byte == 0xE2 && at + 2 < valid.size() && valid[at + 1] == '\x80' &&
                           (valid[at + 2] == '\xA8' || valid[at + 2] == '\xA9')) {
                    // U+2028 and U+2029 end a line in older JavaScript.
                    append_unicode_escape(out, valid[at + 2] == '\xA8' ? 0x2028U : 0x2029U);
                    at += 2;
                } else {
                    out += static_cast<char>(byte);
                }
        }
    }
    out += '"';
    return out;
}

std::string reply_script(std::uint64_t id, const Answer& answer) {
    return "window.__quorvel_reply(" + std::to_string(id) + (answer.ok ? ",true," : ",false,") +
           js_string_literal(answer.text) + ");";
}

PendingEvent pending_event(std::string_view name, std::string_view payload_json) {
    std::string entry = js_string_literal(name);
    entry += ',';
    entry += js_string_literal(payload_json);
    return PendingEvent{std::move(entry)};
}

std::vector<std::string> event_batch_scripts(std::span<const PendingEvent> events, std::size_t max_script_bytes) {
    constexpr std::string_view prefix = "window.__quorvel_events([";
    constexpr std::string_view suffix = "]);";
    std::vector<std::string> scripts;
    std::string script;
    for (const auto& event : events) {
        const std::string& entry = event.entry;
        const bool first = script.empty();
        const std::size_t grown = (first ? prefix.size() : script.size() + 1) + entry.size() + suffix.size();
        if (!first && grown > max_script_bytes) {
            script += suffix;
            scripts.push_back(std::move(script));
            script.clear();
        }
        script += script.empty() ? prefix : ",";
        script += entry;
    }
    if (!script.empty()) {
        script += suffix;
        scripts.push_back(std::move(script));
    }
    return scripts;
}

std::string_view default_content_security_policy() { return default_policy; }

std::string_view content_security_policy_for(const AssetTable& table) {
    return table.content_security_policy.empty() ? default_policy : table.content_security_policy;
}

bool is_shell_command_name(std::string_view cmd) { return cmd.starts_with(shell_namespace); }

std::optional<ShellCommand> parse_shell_command(std::string_view cmd) {
    for (const auto& entry : shell_commands) {
        if (entry.name == cmd) return entry.command;
    }
    return std::nullopt;
}

std::string_view shell_command_name(ShellCommand command) {
    for (const auto& entry : shell_commands) {
        if (entry.command == command) return entry.name;
    }
    return {};
}

Result<Rgba> parse_background_color(const std::variant<Json, BytesPayload>& body) {
    constexpr std::string_view prefix = "invalid args `color` for command `set_background_color`: ";
    const Json* args = std::get_if<Json>(&body);
    if (args == nullptr) {
        return make_error(std::string(prefix) +
                          "command set_background_color expected a value for key color but the IPC call used a bytes "
                          "payload");
    }
    const auto color = args->is_object() ? args->find("color") : args->end();
    if (!args->is_object() || color == args->end()) {
        return make_error(std::string(prefix) + "command set_background_color missing required key color");
    }
    const auto invalid = make_error(std::string(prefix) + "expected [red, green, blue, alpha] from 0 to 255");
    if (!color->is_array() || (color->size() != 3 && color->size() != 4)) return invalid;
    std::array<std::uint8_t, 4> channels{0, 0, 0, 255};
    for (std::size_t i = 0; i < color->size(); ++i) {
        const Json& channel = (*color)[i];
        if (!channel.is_number_unsigned()) return invalid;
        const auto value = channel.get<std::uint64_t>();
        if (value > max_channel) return invalid;
        channels.at(i) = static_cast<std::uint8_t>(value);
    }
    return Rgba{.red = channels[0], .green = channels[1], .blue = channels[2], .alpha = channels[3]};
}

std::string command_not_found_text(std::string_view cmd) { return "Command " + std::string(cmd) + " not found"; }

}  // namespace quorvel::shell
