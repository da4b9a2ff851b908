#include "state/app_state.hpp"

#include <algorithm>

#include "runtime/sleep.hpp"

namespace quorvel {

TaskSlot& AppState::slot(TaskKind kind) {
    switch (kind) {
        case TaskKind::Probe: return probe_slot;
        case TaskKind::Ping: return ping_slot;
        case TaskKind::Traceroute: return traceroute_slot;
        case TaskKind::Snmp: return snmp_slot;
        case TaskKind::Traffic: return traffic_slot;
    }
    return probe_slot;  // unreachable: the switch covers every kind
}

void notify_state_changed(AppState& state) {
    state.persist_tx.with([](std::optional<runtime::Sender<SaveRequest>>& sender) {
        // A send after the persistence thread has gone is lost silently.
        if (sender) static_cast<void>(sender->send(SaveRequest::plain()));
    });
}

void truncate_recents(std::vector<std::string>& list) {
    if (list.size() > MAX_RECENTS) list.resize(MAX_RECENTS);
}

namespace {

void move_to_front(std::vector<std::string>& list, const std::string& entry) {
    std::erase(list, entry);
    list.insert(list.begin(), entry);
}

}  // namespace

void record_recent(std::vector<std::string>& list, const std::string& entry) {
    move_to_front(list, entry);
    truncate_recents(list);
}

// Moving each entry to the front in turn would cost the whole list per entry,
// quadratic in the entries; the outcome is the same as taking the distinct
// entries in their first-seen order, then the old list without them, and
// cutting at MAX_RECENTS. Only the first MAX_RECENTS distinct entries can
// stay, so the walk stops there: the work is linear in the entries whatever
// their number (the bridge accepts lists of any length).
void record_recents(std::vector<std::string>& list, const std::vector<std::string>& entries) {
    std::vector<std::string> kept;
    kept.reserve(MAX_RECENTS);
    const auto given_again = [&kept](std::size_t given, const std::string& text) {
        return std::find(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(given), text) !=
               kept.begin() + static_cast<std::ptrdiff_t>(given);
    };
    for (const auto& entry : entries) {
        if (kept.size() == MAX_RECENTS) break;
        if (!given_again(kept.size(), entry)) kept.push_back(entry);
    }
    // Fewer than MAX_RECENTS distinct entries means every entry is among
    // them, so an old entry missing from them was not given again.
    const std::size_t given = kept.size();
    for (auto& old : list) {
        if (kept.size() == MAX_RECENTS) break;
        if (!given_again(given, old)) kept.push_back(std::move(old));
    }
    list = std::move(kept);
}

void push_recent_ping_targets(AppState& state, const std::vector<std::string>& targets) {
    state.recent_ping_targets.with([&](std::vector<std::string>& list) { record_recents(list, targets); });
    notify_state_changed(state);
}

std::shared_ptr<const std::vector<HostRecord>> HostList::shared() const {
    const std::scoped_lock lock(m_mutex);
    return m_hosts;
}

void HostList::replace(std::vector<HostRecord> hosts) {
    auto list = std::make_shared<const std::vector<HostRecord>>(std::move(hosts));
    const std::scoped_lock lock(m_mutex);
    m_hosts = std::move(list);
    m_text.reset();
}

std::shared_ptr<const std::string> HostList::json_text() const {
    std::shared_ptr<const std::vector<HostRecord>> hosts;
    {
        const std::scoped_lock lock(m_mutex);
        if (m_text) return m_text;
        hosts = m_hosts;
    }
    auto text = std::make_shared<const std::string>(to_json_text(encode_value(*hosts)));
    const std::scoped_lock lock(m_mutex);
    // Kept only while it still describes the list; a replace meanwhile wins.
    if (m_hosts == hosts && !m_text) m_text = text;
    return text;
}

std::vector<HostRecord> snapshot_scan_hosts(const AppState& state) { return state.scan_hosts.snapshot(); }

std::vector<std::string> snapshot_recent_ranges(const AppState& state) { return state.recent_ranges.snapshot(); }

std::vector<std::string> snapshot_recent_ping_targets(const AppState& state) {
    return state.recent_ping_targets.snapshot();
}

std::optional<std::vector<std::string>> snapshot_ping_targets(const AppState& state) {
    return state.ping_targets.snapshot();
}

std::vector<SnmpDevice> snmp_devices_snapshot(const AppState& state) { return state.snmp_devices.snapshot(); }

boost::asio::awaitable<void> cancellable_sleep(AppState& state, std::chrono::steady_clock::duration duration,
                                               std::function<bool()> condition) {
    return runtime::cancellable_sleep(state.task_notify, duration, std::move(condition));
}

Result<void> stop_task(AppState& state, std::string_view kind) {
    const TaskKindInfo* info = find_task_kind(kind);
    if (info == nullptr) return make_error("unknown task kind: " + std::string(kind));
    cancel_task_slot(state.slot(info->kind), state.task_notify);
    return {};
}

}  // namespace quorvel
