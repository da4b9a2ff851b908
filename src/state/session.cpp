#include "state/session.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <iostream>
#include <mutex>
#include <utility>

#include "base/json_reader.hpp"
#include "base/atomic_file.hpp"
#include "base/decode.hpp"
#include "base/record.hpp"

namespace quorvel {

namespace {

// Permissions of a new session.json before the process umask.
constexpr mode_t session_file_mode = 0666;

constexpr std::string_view session_record_name = "struct PersistedSession";

// The members in written order; the array form uses these positions.
enum class Member : std::size_t {
    LastHosts,
    SnmpDevices,
    RecentRanges,
    RecentPingTargets,
    PingTargets,
    SnmpCommunities,
};
constexpr std::array<std::string_view, 6> member_keys = {
    "lastHosts", "snmpDevices", "recentRanges", "recentPingTargets", "pingTargets", "snmpCommunities",
};

// Every writer of session.json holds this while it writes: the persistence
// thread and the install command before its restart.
std::mutex& session_writers_mutex() {
    static std::mutex mutex;
    return mutex;
}

template <typename T>
Result<void> decode_into(T& member, const Json& value) {
    auto decoded = decode_value<T>(value);
    if (!decoded) return std::move(decoded).take_error();
    member = std::move(decoded).value();
    return {};
}

// Communities are a map, not a record: a key given twice keeps its last
// value, which the reader has already settled.
Result<void> decode_communities(std::unordered_map<std::string, std::string>& communities, const Json& value) {
    if (!value.is_object()) return make_error(invalid_type_text(value, "a map"));
    communities.clear();
    communities.reserve(value.size());
    for (const auto& item : value.items()) {
        if (!item.value().is_string()) return make_error(invalid_type_text(item.value(), "a string"));
        communities.insert_or_assign(item.key(), item.value().get<std::string>());
    }
    return {};
}

Result<void> decode_member(PersistedSession& session, Member member, const Json& value) {
    switch (member) {
        case Member::LastHosts:
            return decode_into(session.last_hosts, value);
        case Member::SnmpDevices:
            return decode_into(session.snmp_devices, value);
        case Member::RecentRanges:
            return decode_into(session.recent_ranges, value);
        case Member::RecentPingTargets:
            return decode_into(session.recent_ping_targets, value);
        case Member::PingTargets:
            return decode_into(session.ping_targets, value);
        case Member::SnmpCommunities:
            return decode_communities(session.snmp_communities, value);
    }
    return {};  // unreachable: the switch covers every member
}

std::optional<Member> member_for_key(std::string_view key) {
    for (std::size_t i = 0; i < member_keys.size(); ++i) {
        if (member_keys[i] == key) return static_cast<Member>(i);
    }
    return std::nullopt;
}

// Reads one member's value and decodes it, placing any error just after it.
Result<void> read_member(JsonTextReader& reader, PersistedSession& session, Member member) {
    // Hosts and devices are records, where a key given twice fails; the
    // communities are a map, where the last value of a repeated host wins.
    const auto duplicates = member == Member::SnmpCommunities ? DuplicateKeys::keep_last : DuplicateKeys::reject;
    Json value;
    if (auto read = reader.read_value(&value, duplicates); !read) return read;
    if (auto set = decode_member(session, member, value); !set) return reader.error_after_consumed(set.error());
    return {};
}

Result<PersistedSession> read_session_object(JsonTextReader& reader) {
    PersistedSession session;
    std::array<bool, member_keys.size()> seen{};
    if (auto begun = reader.begin_container(); !begun) return std::move(begun).take_error();
    bool first = true;
    for (;;) {
        auto more = reader.next_key(first);
        if (!more) return std::move(more).take_error();
        if (!*more) break;
        auto key = reader.read_string();
        if (!key) return std::move(key).take_error();
        const auto member = member_for_key(*key);
        if (member && seen[static_cast<std::size_t>(*member)]) {
            return reader.error_after_consumed(duplicate_field_text(*key));
        }
        if (auto colon = reader.read_colon(); !colon) return std::move(colon).take_error();
        if (!member) {  // unknown keys are skipped, whatever their value
            if (auto skipped = reader.read_value(nullptr, DuplicateKeys::keep_last); !skipped) {
                return std::move(skipped).take_error();
            }
            continue;
        }
        seen[static_cast<std::size_t>(*member)] = true;
        if (auto read = read_member(reader, session, *member); !read) return std::move(read).take_error();
    }
    reader.end_container();
    return session;  // a member not given keeps its empty value
}

Result<PersistedSession> read_session_array(JsonTextReader& reader) {
    PersistedSession session;
    if (auto begun = reader.begin_container(); !begun) return std::move(begun).take_error();
    bool first = true;
    std::size_t count = 0;
    for (;;) {
        auto more = reader.next_element(first);
        if (!more) return std::move(more).take_error();
        if (!*more) break;
        if (count < member_keys.size()) {
            if (auto read = read_member(reader, session, static_cast<Member>(count)); !read) {
                return std::move(read).take_error();
            }
        } else if (auto skipped = reader.read_value(nullptr, DuplicateKeys::keep_last); !skipped) {
            return std::move(skipped).take_error();
        }
        ++count;
    }
    reader.end_container();
    if (count > member_keys.size()) {
        return reader.error_after_consumed(invalid_length_text(count, "fewer elements in array"));
    }
    return session;  // missing trailing members keep their empty values
}

Result<PersistedSession> read_other_value(JsonTextReader& reader) {
    Json other;
    if (auto read = reader.read_value(&other, DuplicateKeys::reject); !read) return std::move(read).take_error();
    return reader.error_after_consumed(invalid_type_text(other, session_record_name));
}

OrderedJson encode_communities(const std::unordered_map<std::string, std::string>& communities) {
    OrderedJson object = OrderedJson::object();
    for (const auto& [host, stored] : communities) object[host] = stored;
    return object;
}

}  // namespace

std::string encode_session(const PersistedSession& session) {
    OrderedJson object = OrderedJson::object();
    object["lastHosts"] = encode_value(session.last_hosts);
    object["snmpDevices"] = encode_value(session.snmp_devices);
    object["recentRanges"] = encode_value(session.recent_ranges);
    object["recentPingTargets"] = encode_value(session.recent_ping_targets);
    object["pingTargets"] = encode_value(session.ping_targets);
    object["snmpCommunities"] = encode_communities(session.snmp_communities);
    return to_pretty_json_text(object);
}

Result<PersistedSession> decode_session(std::string_view text) {
    if (!is_valid_utf8(text)) return make_error(std::string(invalid_utf8_text));
    JsonTextReader reader(text);
    const auto opening = reader.peek_token();
    Result<PersistedSession> session = opening == '{'   ? read_session_object(reader)
                                       : opening == '[' ? read_session_array(reader)
                                                        : read_other_value(reader);
    if (!session) return session;
    if (auto end = reader.finish(); !end) return std::move(end).take_error();
    return session;
}

PersistedSession snapshot_session(const AppState& state) {
    PersistedSession session;
    session.last_hosts = snapshot_scan_hosts(state);
    session.snmp_devices = snmp_devices_snapshot(state);
    session.recent_ranges = snapshot_recent_ranges(state);
    session.recent_ping_targets = snapshot_recent_ping_targets(state);
    session.ping_targets = snapshot_ping_targets(state);
    session.snmp_communities = state.snmp_communities.snapshot();
    return session;
}

std::size_t restore_session(AppState& state, PersistedSession session) {
    const std::size_t dropped =
        session.last_hosts.size() > max_restored_hosts ? session.last_hosts.size() - max_restored_hosts : 0;
    if (dropped > 0) session.last_hosts.resize(max_restored_hosts);
    state.scan_hosts.replace(std::move(session.last_hosts));
    state.snmp_devices.replace(std::move(session.snmp_devices));
    state.recent_ranges.replace(std::move(session.recent_ranges));
    state.recent_ping_targets.replace(std::move(session.recent_ping_targets));
    state.ping_targets.replace(std::move(session.ping_targets));
    state.snmp_communities.replace(std::move(session.snmp_communities));
    return dropped;
}

SessionRead load_session_file(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    const auto text = read_file_bytes(file, session_max_bytes);
    if (!text) return {{}, text.error()};
    auto session = decode_session(*text);
    if (!session) return {{}, session.error()};
    return {std::move(session).value(), std::nullopt};
}

PersistedSession read_session_file(const std::filesystem::path& file) { return load_session_file(file).session; }

Result<std::filesystem::path> session_path(const shell::AppHandle& app) {
    auto paths = app.paths();
    if (!paths) return std::move(paths).take_error();
    return paths->data_dir / session_file_name;
}

Result<void> write_session(const std::filesystem::path& file, const AppState& state) {
    if (auto made = create_directory_all(file.parent_path()); !made) return made;
    const std::scoped_lock lock(session_writers_mutex());
    if (state.keep_unreadable_session.exchange(false)) {
        const auto kept = file.parent_path() / unreadable_session_file_name;
        if (::rename(file.c_str(), kept.c_str()) == 0) {
            std::cerr << "[quorvel] kept the unreadable " << file.filename().string() << " as " << kept.string() << '\n';
        } else {
            std::cerr << "[quorvel] could not keep the unreadable " << file.filename().string() << " aside: "
                      << os_error_text(errno) << '\n';
        }
    }
    const std::string text = encode_session(snapshot_session(state));
    return write_file_atomically(file, text, session_file_mode);
}

Result<void> write_session(const shell::AppHandle& app, const AppState& state) {
    auto file = session_path(app);
    if (!file) return std::move(file).take_error();
    return write_session(*file, state);
}

}  // namespace quorvel
