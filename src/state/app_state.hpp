// The one state object that every command and task shares.
//
// Each field has its own lock (or is an atomic, or the notifier); no lock
// guards two fields and locks are held for a copy, a replace or a short
// update only, never across a wait or any I/O. The one nesting is at the end
// of a scan: probe_slot, then scan_hosts, then persist_tx.
//
// std::mutex does not poison: a failure while a lock is held is a bug that
// ends the process, so there is no "poisoned" branch anywhere.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime/channel.hpp"
#include "runtime/notifier.hpp"
#include "state/records.hpp"
#include "state/task_slot.hpp"

namespace quorvel {

inline constexpr std::size_t MAX_RECENTS = 12;
inline constexpr std::size_t secret_key_bytes = 32;
/// The port a TCP ping knocks on until the user picks another (HTTPS).
inline constexpr std::uint16_t default_tcp_ping_port = 443;

struct PingConfig {
    std::vector<std::string> targets;
    std::string mode = "icmp";
    std::uint32_t interval_secs = 1;
    std::uint16_t tcp_port = default_tcp_ping_port;
};

/// The acknowledgement of a flush: the session has been written (or the
/// write failed; either way the writer is done with it).
struct SaveAck {};

/// A message to the persistence thread: save soon (plain) or save now and
/// acknowledge (flush).
struct SaveRequest {
    std::optional<runtime::OneshotSender<SaveAck>> flush_ack;  // absent: plain

    static SaveRequest plain() { return SaveRequest{}; }
    static SaveRequest flush(runtime::OneshotSender<SaveAck> ack) { return SaveRequest{std::move(ack)}; }
    [[nodiscard]] bool is_flush() const { return flush_ack.has_value(); }
};

using SecretKey = std::array<std::uint8_t, secret_key_bytes>;

/// A value behind its own lock.
template <typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}

    [[nodiscard]] T snapshot() const {
        const std::scoped_lock lock(m_mutex);
        return m_value;
    }
    void replace(T value) {
        const std::scoped_lock lock(m_mutex);
        m_value = std::move(value);
    }
    /// Runs a short update under the lock. `update` must not throw, wait or
    /// do I/O.
    template <typename F>
    decltype(auto) with(F&& update) {
        const std::scoped_lock lock(m_mutex);
        return std::forward<F>(update)(m_value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
};

/// The last scan's hosts. They change only when a scan ends or at start-up,
/// while the page reads them often and a list can be large (a LAN that
/// answers every port gives a million open ports): the list is held as one
/// immutable vector that readers share, and its JSON text is made once per
/// list, outside the lock.
class HostList {
public:
    [[nodiscard]] std::vector<HostRecord> snapshot() const { return *shared(); }
    /// The list itself, without a copy.
    [[nodiscard]] std::shared_ptr<const std::vector<HostRecord>> shared() const;
    void replace(std::vector<HostRecord> hosts);
    /// The list as compact JSON, made at the first call after a replace.
    [[nodiscard]] std::shared_ptr<const std::string> json_text() const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const std::vector<HostRecord>> m_hosts = std::make_shared<const std::vector<HostRecord>>();
    mutable std::shared_ptr<const std::string> m_text;  // of m_hosts; null until asked for
};

struct AppState {
    explicit AppState(const SecretKey& initial_key) : secret_key(initial_key) {}

    Guarded<PingConfig> ping_config;
    HostList scan_hosts;
    Guarded<std::vector<SnmpDevice>> snmp_devices;
    Guarded<std::string> probe_range;
    Guarded<std::string> traffic_interface;
    Guarded<std::string> snmp_host;
    Guarded<std::vector<std::string>> recent_ranges;
    Guarded<std::vector<std::string>> recent_ping_targets;
    Guarded<std::optional<std::vector<std::string>>> ping_targets;
    Guarded<std::string> traceroute_target;
    runtime::Notifier task_notify;
    std::atomic<std::uint64_t> traffic_rate{0};  // bytes per second
    Guarded<std::unordered_map<std::string, std::string>> snmp_communities;
    Guarded<SecretKey> secret_key;
    Guarded<std::optional<runtime::Sender<SaveRequest>>> persist_tx;

    TaskSlot probe_slot;
    TaskSlot ping_slot;
    TaskSlot traffic_slot;
    TaskSlot snmp_slot;
    TaskSlot traceroute_slot;

    std::atomic<std::uint32_t> ping_target_count{0};
    std::atomic<std::uint32_t> probe_phase{0};  // 0 idle, 1 sweep, 2 ports
    std::atomic<std::uint32_t> probe_percent{0};
    // Set at start when session.json held content that could not be read:
    // the first write keeps that file aside before replacing it. Mutable
    // because a write of the session changes nothing else of the state.
    mutable std::atomic<bool> keep_unreadable_session{false};

    [[nodiscard]] TaskSlot& slot(TaskKind kind);
};

/// Asks the persistence thread for a save; never fails, never blocks beyond
/// the sender's lock. Without a persistence thread the request goes nowhere.
void notify_state_changed(AppState& state);

/// Moves `entry` to the front of `list`, without duplicates, keeping at most
/// MAX_RECENTS entries.
void record_recent(std::vector<std::string>& list, const std::string& entry);

/// The several-entries form: the entries end up at the front in their own
/// order, a repeated entry at the place of its first occurrence.
void record_recents(std::vector<std::string>& list, const std::vector<std::string>& entries);

void truncate_recents(std::vector<std::string>& list);

/// Records ping targets as recents (unchanged: no trimming, no filtering) and
/// asks for a save.
void push_recent_ping_targets(AppState& state, const std::vector<std::string>& targets);

[[nodiscard]] std::vector<HostRecord> snapshot_scan_hosts(const AppState& state);
[[nodiscard]] std::vector<std::string> snapshot_recent_ranges(const AppState& state);
[[nodiscard]] std::vector<std::string> snapshot_recent_ping_targets(const AppState& state);
[[nodiscard]] std::optional<std::vector<std::string>> snapshot_ping_targets(const AppState& state);
[[nodiscard]] std::vector<SnmpDevice> snmp_devices_snapshot(const AppState& state);

/// The wait of the periodic task loops: ends at the deadline fixed at the
/// start, or earlier once a wake of task_notify finds `condition` false.
boost::asio::awaitable<void> cancellable_sleep(AppState& state, std::chrono::steady_clock::duration duration,
                                               std::function<bool()> condition);

/// The body of "stop_task": stops the task of the kind named by `kind`.
Result<void> stop_task(AppState& state, std::string_view kind);

}  // namespace quorvel
