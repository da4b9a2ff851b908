// One run of a long task: its kind, slot generation and id, and the one road
// its events take.
//
// Every long task (scan, ping monitor, traceroute, SNMP poller, traffic
// monitor) ends the same way: `finish` on its slot, whose answer says whether
// a stop or a newer start took the slot away, then one done event
// {taskId, cancelled} (the traceroute's with its message). A TaskRun builds
// that payload in one place and closes a gate as it emits it: an emit after
// the done event is refused, whichever strand it comes from, so "nothing
// after done" holds by structure and not by care in each task.
//
// The gate is held while an event goes out (a serialisation and a post to
// the page); emitting never waits on anything that takes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "base/record.hpp"
#include "shell/app_handle.hpp"
#include "state/app_state.hpp"
#include "state/task_slot.hpp"

namespace quorvel {

// ---------------------------------------------------------------- pure parts

/// The done event of a task of `kind`: {taskId, cancelled}, and `message`
/// (text or null) for a kind whose done event always carries one (the
/// traceroute) or whenever one is given. Built as a JSON value, so its keys
/// reach the page sorted.
[[nodiscard]] Json task_done_payload(TaskKind kind, std::string_view task_id, bool cancelled,
                                     const std::optional<std::string>& message = std::nullopt);

// ---------------------------------------------------------------- the run

class TaskRun {
public:
    /// The run of `kind` that owns its slot at `generation`; `app` must
    /// outlive it.
    TaskRun(shell::AppHandle& app, std::shared_ptr<AppState> state, TaskKind kind, std::uint64_t generation);
    TaskRun(const TaskRun&) = delete;
    TaskRun& operator=(const TaskRun&) = delete;

    /// "trace-7": what every event of the run carries.
    [[nodiscard]] const std::string& id() const { return m_id; }
    [[nodiscard]] AppState& state() const { return *m_state; }
    [[nodiscard]] TaskSlot& slot() const { return m_state->slot(m_kind); }

    /// The run still owns its slot (no stop, no newer start).
    [[nodiscard]] bool active() const;

    /// Sends an event built as a JSON value; false once the run is done (or
    /// the page could not take it). A failed emission changes nothing for a
    /// task, so callers may ignore the answer.
    bool emit(std::string_view name, const Json& payload);

    /// Sends a record, keys in field order; false once the run is done.
    template <typename Record>
    bool emit(std::string_view name, const Record& record) {
        return emit_ordered(name, encode_record(record));
    }

    /// Sleeps for `duration`, or less once a wake of the task notifier finds
    /// the run no longer active.
    boost::asio::awaitable<void> sleep(std::chrono::steady_clock::duration duration);

    /// The end: releases the slot if the run still owns it and emits the done
    /// event with cancelled = not owned. Answers whether it was owned. Every
    /// emit after it is refused.
    bool finish(const std::optional<std::string>& message = std::nullopt);

    /// The end in two steps, for a task with work between them (the scan
    /// records its range after the slot is let go and before its done event).
    /// release: as finish without the event; when the slot is released,
    /// `while_held` runs before the slot's lock is let go (the scan stores its
    /// hosts so). Answers whether the run owned the slot.
    bool release(const std::function<void()>& while_held = {});
    /// The done event, cancelled unless release found the slot owned; closes
    /// the gate. A second done event is never sent.
    void emit_done(const std::optional<std::string>& message = std::nullopt);
    /// The done event with cancelled true whatever release found: the end of
    /// a run that refused its arguments. Closes the gate.
    void emit_cancelled();

private:
    bool emit_ordered(std::string_view name, const OrderedJson& payload);
    void send_done(bool cancelled, const std::optional<std::string>& message);

    shell::AppHandle& m_app;
    std::shared_ptr<AppState> m_state;
    TaskKind m_kind;
    std::uint64_t m_generation;
    std::string m_id;
    bool m_owned = false;  // release found the slot still the run's

    std::mutex m_gate;  // guards m_done; held while an event goes out
    bool m_done = false;
};

}  // namespace quorvel
