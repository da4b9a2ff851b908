// session.json: what the user built up during a run, kept across restarts.
//
// The file holds six members of AppState (the last scan's hosts, the SNMP
// devices, the two recents lists, the ping target list and the stored SNMP
// communities) as pretty JSON. It is always rewritten whole: the text is
// serialised into memory, written to a temporary file beside session.json and
// renamed over it, so a crash mid-write leaves the previous session instead
// of a torn file that would read back empty and be overwritten by the next
// save. Every writer goes through one process-wide lock, so the persistence
// thread and the install command never interleave their writes.
//
// Reading is forgiving in the other direction: a missing, unreadable or
// undecodable file is the empty session, and nobody is told; the next save
// replaces it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"
#include "state/records.hpp"

namespace quorvel {

inline constexpr std::string_view session_file_name = "session.json";

/// The content of session.json, members in written order. A default-built
/// session is the empty one.
struct PersistedSession {
    std::vector<HostRecord> last_hosts;                             // "lastHosts"
    std::vector<SnmpDevice> snmp_devices;                           // "snmpDevices"
    std::vector<std::string> recent_ranges;                         // "recentRanges"
    std::vector<std::string> recent_ping_targets;                   // "recentPingTargets"
    std::optional<std::vector<std::string>> ping_targets;           // "pingTargets", null when absent
    std::unordered_map<std::string, std::string> snmp_communities;  // "snmpCommunities": host -> stored text

    friend bool operator==(const PersistedSession&, const PersistedSession&) = default;
};

/// Pretty JSON with a two-space indent and no final newline. The communities
/// follow the hash map's iteration order. Invalid UTF-8 in any text is
/// written as U+FFFD, so encoding never fails.
[[nodiscard]] std::string encode_session(const PersistedSession& session);

/// Decodes the text of session.json: an object (unknown keys skipped, a
/// missing member empty, a key given twice fails) or an array of up to six
/// members in written order. Records inside are strict about types and their
/// required members. Text that is not UTF-8 fails. The error text (with its
/// line and column) is for tests and logs only: callers of read_session_file
/// never see it.
[[nodiscard]] Result<PersistedSession> decode_session(std::string_view text);

/// Copies the six members out of `state`, one lock at a time.
[[nodiscard]] PersistedSession snapshot_session(const AppState& state);

/// The most hosts a restore keeps: what one scan can store (its range's
/// addresses, the neighbour entries among them included).
inline constexpr std::size_t max_restored_hosts = 1024;

/// The largest session.json that is read: far above the largest a scan can
/// leave (1,024 hosts with every scanned port open), far below what would
/// exhaust the memory.
inline constexpr std::size_t session_max_bytes = std::size_t{512} << 20;

/// Where an unreadable session.json is kept, beside it, before the first
/// write replaces it (one copy: the next one replaces it).
inline constexpr std::string_view unreadable_session_file_name = "session.unreadable.json";

/// Replaces the six members of `state`, one lock at a time, taking the values
/// as they are (no trimming, no de-duplication), except that only the first
/// max_restored_hosts hosts are kept. The ping configuration and the target
/// count are left alone. Returns how many hosts were dropped.
std::size_t restore_session(AppState& state, PersistedSession session);

/// What reading session.json found.
struct SessionRead {
    PersistedSession session;
    /// Why a file that exists as a regular file gave no session (it could
    /// not be read, was too large or did not decode): the next write would
    /// lose its content. Nothing when the file is absent, good, or not a
    /// regular file at all.
    std::optional<std::string> unreadable;
};

/// The session in `file`, or the empty session when the file is missing, is
/// not a regular file, cannot be read or does not decode.
[[nodiscard]] SessionRead load_session_file(const std::filesystem::path& file);

/// load_session_file's session alone.
[[nodiscard]] PersistedSession read_session_file(const std::filesystem::path& file);

/// "session.json" in the application data directory, or the path
/// resolver's error text.
[[nodiscard]] Result<std::filesystem::path> session_path(const shell::AppHandle& app);

/// Creates the parent directory if needed, then, under the writers' lock,
/// keeps an unreadable file aside when `state` says so (once), snapshots
/// `state` and replaces `file` with its session. Holding the lock
/// across the snapshot means a later writer also writes a later state.
/// Fails with the system error's text; the previous file is then unchanged.
Result<void> write_session(const std::filesystem::path& file, const AppState& state);

/// write_session at session_path(app).
Result<void> write_session(const shell::AppHandle& app, const AppState& state);

}  // namespace quorvel
