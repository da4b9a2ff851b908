// Task slots: one per kind of long-running task.
//
// A slot is idle, or owned by the task whose generation it holds. Every task
// loop checks `is_active` with its own generation, so a stop (which moves the
// generation on) or a newer start silently retires the old task: its checks
// fail, its `finish` answers false and its done event says cancelled. Since
// `finish` compares generations, a task winding down after a stop can never
// clear the flag of the task that replaced it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorvel {

namespace runtime {
class Notifier;
}

class TaskSlot {
public:
    /// `generation` other than 0 is for tests near the counter's wrap.
    explicit TaskSlot(std::uint64_t generation = 0) : m_generation(generation) {}

    TaskSlot(const TaskSlot&) = delete;
    TaskSlot& operator=(const TaskSlot&) = delete;

    [[nodiscard]] std::uint64_t generation() const;

private:
    friend Result<std::uint64_t> try_start(TaskSlot& slot, runtime::Notifier& notifier, std::string_view busy_text);
    friend bool is_active(const TaskSlot& slot, std::uint64_t generation);
    friend bool finish(TaskSlot& slot, std::uint64_t generation);
    friend bool finish_holding(TaskSlot& slot, std::uint64_t generation, const std::function<void()>& while_held);
    friend void cancel_task_slot(TaskSlot& slot, runtime::Notifier& notifier);
    friend bool task_slot_running(const TaskSlot& slot);

    mutable std::mutex m_mutex;
    std::uint64_t m_generation;
    bool m_running = false;
};

/// Claims an idle slot: the next generation (0 is skipped on wrap), or the
/// busy text when a task owns the slot. Wakes every waiter of `notifier`.
Result<std::uint64_t> try_start(TaskSlot& slot, runtime::Notifier& notifier, std::string_view busy_text);

/// The slot is owned by the task of this generation.
[[nodiscard]] bool is_active(const TaskSlot& slot, std::uint64_t generation);

/// Releases the slot if this generation still owns it; the answer is whether
/// it did (a task's done event carries `cancelled` = !finish).
bool finish(TaskSlot& slot, std::uint64_t generation);

/// As finish, and when it releases the slot runs `while_held` before the
/// slot's lock is let go, so no newer task can start (let alone finish) in
/// between. The end of a scan stores its hosts this way. `while_held` must not
/// touch the slot.
bool finish_holding(TaskSlot& slot, std::uint64_t generation, const std::function<void()>& while_held);

/// Stops the owner, if any, by moving the generation on; always notifies.
void cancel_task_slot(TaskSlot& slot, runtime::Notifier& notifier);

[[nodiscard]] bool task_slot_running(const TaskSlot& slot);

/// The five kinds of long-running task.
enum class TaskKind { Probe, Ping, Traceroute, Snmp, Traffic };

struct TaskKindInfo {
    TaskKind kind;
    std::string_view word;       // "traceroute": the kind word of "stop_task"
    std::string_view id_prefix;  // "trace": task ids read "trace-7"
    std::string_view busy_text;  // the answer of a start while one runs
    std::string_view done_event;  // the last event of every run
    bool done_message;            // the done event always carries `message`
};

inline constexpr std::array<TaskKindInfo, 5> task_kinds{{
    {TaskKind::Probe, "probe", "probe", "probe already running", "probe:done", false},
    {TaskKind::Ping, "ping", "ping", "ping already running", "ping:done", false},
    {TaskKind::Traceroute, "traceroute", "trace", "traceroute already running", "traceroute:done", true},
    {TaskKind::Snmp, "snmp", "snmp", "snmp poll already running", "snmp:done", false},
    {TaskKind::Traffic, "traffic", "traffic", "traffic already running", "traffic:done", false},
}};

[[nodiscard]] constexpr const TaskKindInfo& task_kind_info(TaskKind kind) {
    for (const auto& info : task_kinds) {
        if (info.kind == kind) return info;
    }
    return task_kinds.front();  // unreachable: every enumerator has a row
}

/// The kind named by a kind word, exactly (case-sensitive, untrimmed).
[[nodiscard]] const TaskKindInfo* find_task_kind(std::string_view word);

/// "probe-1", "trace-42": the id every event of the task carries.
[[nodiscard]] std::string task_id(TaskKind kind, std::uint64_t generation);

}  // namespace quorvel
