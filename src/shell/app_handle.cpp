// Event emission shared by every shell: the name check, the serialisation and
// the fan-out to in-process listeners. The shell only says how a finished
// event reaches its web views (deliver_event).
#include "shell/app_handle.hpp"

#include <glib.h>

namespace quorvel::shell {

namespace {

constexpr std::string_view illegal_event_name_text =
    "only alphanumeric, '-', '/', ':', '_' permitted for event names";

bool is_letter_or_number(gunichar character) {
    switch (g_unichar_type(character)) {
        case G_UNICODE_LOWERCASE_LETTER:
        case G_UNICODE_MODIFIER_LETTER:
        case G_UNICODE_OTHER_LETTER:
        case G_UNICODE_TITLECASE_LETTER:
        case G_UNICODE_UPPERCASE_LETTER:
        case G_UNICODE_DECIMAL_NUMBER:
        case G_UNICODE_LETTER_NUMBER:
        case G_UNICODE_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
    // A name is matched character by character, so it must be UTF-8 first;
    // an embedded NUL is no character of ours either.
    if (g_utf8_validate_len(name.data(), name.size(), nullptr) == FALSE) return false;
    const char* const end = name.data() + name.size();
    for (const char* at = name.data(); at < end; at = g_utf8_next_char(at)) {
        const gunichar character = g_utf8_get_char(at);
        if (character == '-' || character == '/' || character == ':' || character == '_') continue;
        if (!is_letter_or_number(character)) return false;
    }
    return true;
}

Result<void> AppHandle::emit_event(std::string_view name, const Json& payload) {
    if (!is_valid_event_name(name)) return make_error(std::string(illegal_event_name_text));
    return emit_text(name, to_json_text(payload));
}

Result<void> AppHandle::emit_record(std::string_view name, const OrderedJson& payload) {
    if (!is_valid_event_name(name)) return make_error(std::string(illegal_event_name_text));
    return emit_text(name, to_json_text(payload));
}

void AppHandle::listen(std::string name, EventListener listener) {
    const std::scoped_lock lock(m_listeners_mutex);
    m_listeners[std::move(name)].push_back(std::move(listener));
}

Result<void> AppHandle::emit_text(std::string_view name, const std::string& payload_json) {
    if (auto delivered = deliver_event(name, payload_json); !delivered) return delivered;
    // The listeners run on a copy, outside the lock: one may listen or emit
    // in turn without deadlocking.
    std::vector<EventListener> listeners;
    {
        const std::scoped_lock lock(m_listeners_mutex);
        const auto found = m_listeners.find(std::string(name));
        if (found != m_listeners.end()) listeners = found->second;
    }
    for (const auto& listener : listeners) listener(payload_json);
    return {};
}

}  // namespace quorvel::shell
