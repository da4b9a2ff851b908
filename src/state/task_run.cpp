#include "state/task_run.hpp"

#include <utility>

namespace quorvel {

// ---------------------------------------------------------------- pure parts

Json task_done_payload(TaskKind kind, std::string_view task_id, bool cancelled,
                       const std::optional<std::string>& message) {
    Json payload = Json::object();
    payload["taskId"] = std::string(task_id);
    payload["cancelled"] = cancelled;
    if (task_kind_info(kind).done_message || message) payload["message"] = message ? Json(*message) : Json(nullptr);
    return payload;
}

// ---------------------------------------------------------------- the run

TaskRun::TaskRun(shell::AppHandle& app, std::shared_ptr<AppState> state, TaskKind kind, std::uint64_t generation)
    : m_app(app), m_state(std::move(state)), m_kind(kind), m_generation(generation), m_id(task_id(kind, generation)) {}

bool TaskRun::active() const { return is_active(slot(), m_generation); }

bool TaskRun::emit(std::string_view name, const Json& payload) {
    const std::scoped_lock lock(m_gate);
    if (m_done) return false;
    return m_app.emit_event(name, payload).ok();
}

bool TaskRun::emit_ordered(std::string_view name, const OrderedJson& payload) {
    const std::scoped_lock lock(m_gate);
    if (m_done) return false;
    return m_app.emit_record(name, payload).ok();
}

boost::asio::awaitable<void> TaskRun::sleep(std::chrono::steady_clock::duration duration) {
    // Named first: GCC 12 destroys a temporary built inside a co_await
    // expression twice (here the condition's std::function), so every task
    // loop sleeps through this one place.
    auto sleeping = cancellable_sleep(*m_state, duration, [this] { return active(); });
    co_await std::move(sleeping);
}

bool TaskRun::release(const std::function<void()>& while_held) {
    m_owned = while_held ? finish_holding(slot(), m_generation, while_held) : quorvel::finish(slot(), m_generation);
    return m_owned;
}

void TaskRun::send_done(bool cancelled, const std::optional<std::string>& message) {
    const std::scoped_lock lock(m_gate);
    if (m_done) return;
    m_done = true;
    static_cast<void>(
        m_app.emit_event(task_kind_info(m_kind).done_event, task_done_payload(m_kind, m_id, cancelled, message)));
}

void TaskRun::emit_done(const std::optional<std::string>& message) { send_done(!m_owned, message); }

void TaskRun::emit_cancelled() { send_done(true, std::nullopt); }

bool TaskRun::finish(const std::optional<std::string>& message) {
    const bool owned = release();
    emit_done(message);
    return owned;
}

}  // namespace quorvel
