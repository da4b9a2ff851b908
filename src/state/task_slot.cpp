#include "state/task_slot.hpp"

#include <limits>

#include "runtime/notifier.hpp"

namespace quorvel {

std::uint64_t TaskSlot::generation() const {
    const std::scoped_lock lock(m_mutex);
    return m_generation;
}

Result<std::uint64_t> try_start(TaskSlot& slot, runtime::Notifier& notifier, std::string_view busy_text) {
    std::uint64_t generation = 0;
    {
        const std::scoped_lock lock(slot.m_mutex);
        if (slot.m_running) return make_error(std::string(busy_text));
        // Generation 0 is never handed out: after the largest value comes 1.
        generation = slot.m_generation == std::numeric_limits<std::uint64_t>::max() ? 1 : slot.m_generation + 1;
        slot.m_generation = generation;
        slot.m_running = true;
    }
    notifier.notify_waiters();
    return generation;
}

bool is_active(const TaskSlot& slot, std::uint64_t generation) {
    const std::scoped_lock lock(slot.m_mutex);
    return slot.m_running && slot.m_generation == generation;
}

bool finish(TaskSlot& slot, std::uint64_t generation) {
    const std::scoped_lock lock(slot.m_mutex);
    if (!slot.m_running || slot.m_generation != generation) return false;
    slot.m_running = false;
    return true;
}

bool finish_holding(TaskSlot& slot, std::uint64_t generation, const std::function<void()>& while_held) {
    const std::scoped_lock lock(slot.m_mutex);
    if (!slot.m_running || slot.m_generation != generation) return false;
    slot.m_running = false;
    while_held();
    return true;
}

void cancel_task_slot(TaskSlot& slot, runtime::Notifier& notifier) {
    {
        const std::scoped_lock lock(slot.m_mutex);
        if (slot.m_running) {
            slot.m_running = false;
            // Unsigned wrap to 0 is harmless here: the next start skips 0.
            ++slot.m_generation;
        }
    }
    notifier.notify_waiters();
}

bool task_slot_running(const TaskSlot& slot) {
    const std::scoped_lock lock(slot.m_mutex);
    return slot.m_running;
}

const TaskKindInfo* find_task_kind(std::string_view word) {
    for (const auto& info : task_kinds) {
        if (info.word == word) return &info;
    }
    return nullptr;
}

std::string task_id(TaskKind kind, std::uint64_t generation) {
    return std::string(task_kind_info(kind).id_prefix) + "-" + std::to_string(generation);
}

}  // namespace quorvel
