// The entries of work under way, each with a deadline, kept in deadline
// order: add, find or take one by its id, look at the earliest deadline, take
// every entry whose deadline has come. Pure: no clock of its own, no I/O.
//
// Built for many short-lived entries with the same timeout (a port scan's
// connects): slots are reused through a free list, so a steady flow of
// entries allocates nothing once the table has grown to its largest size,
// and an entry whose deadline is the latest so far (the usual case) is
// linked in at the back without a search. Equal deadlines keep the order in
// which they were added.
//
// An id names one entry for as long as it is in the table: a slot reused by
// a later entry gets a new id, so a stale id finds nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel::network {

template <typename Payload>
class DeadlineTable {
public:
    using Clock = std::chrono::steady_clock;
    using Id = std::uint64_t;

    /// Adds an entry; its id.
    Id add(Clock::time_point deadline, Payload payload) {
        std::uint32_t index = 0;
        if (m_free.empty()) {
            index = static_cast<std::uint32_t>(m_slots.size());
            m_slots.emplace_back();
        } else {
            index = m_free.back();
            m_free.pop_back();
        }
        Slot& slot = m_slots[index];
        slot.deadline = deadline;
        slot.payload.emplace(std::move(payload));
        link_in_order(index);
        ++m_size;
        return id_of(index);
    }

    /// The payload of the entry `id`, or null when it is not in the table.
    [[nodiscard]] Payload* find(Id id) {
        const auto index = live_index(id);
        return index ? &*m_slots[*index].payload : nullptr;
    }

    /// Removes the entry `id` and gives its payload; none when it is not in
    /// the table.
    std::optional<Payload> take(Id id) {
        const auto index = live_index(id);
        if (!index) return std::nullopt;
        return release(*index);
    }

    /// The earliest deadline, or none when the table is empty.
    [[nodiscard]] std::optional<Clock::time_point> earliest() const {
        if (m_head == none) return std::nullopt;
        return m_slots[m_head].deadline;
    }

    /// Removes every entry whose deadline is at or before `now`, earliest
    /// first, and hands each to `each(Id, Payload&&)`.
    template <typename Each>
    void take_expired(Clock::time_point now, Each&& each) {
        while (m_head != none && m_slots[m_head].deadline <= now) {
            const auto index = m_head;
            const auto id = id_of(index);
            auto payload = release(index);
            each(id, std::move(payload));
        }
    }

    /// Removes every entry for which `wanted(const Payload&)` holds, in
    /// deadline order, and hands each to `each(Id, Payload&&)`.
    template <typename Wanted, typename Each>
    void take_if(Wanted&& wanted, Each&& each) {
        auto index = m_head;
        while (index != none) {
            const auto next = m_slots[index].next;
            if (wanted(std::as_const(*m_slots[index].payload))) {
                const auto id = id_of(index);
                auto payload = release(index);
                each(id, std::move(payload));
            }
            index = next;
        }
    }

    [[nodiscard]] std::size_t size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_size == 0; }

private:
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

    struct Slot {
        Clock::time_point deadline{};
        std::optional<Payload> payload;
        std::uint32_t prev = none;
        std::uint32_t next = none;
        std::uint32_t generation = 0;
    };

    [[nodiscard]] Id id_of(std::uint32_t index) const {
        return (static_cast<Id>(m_slots[index].generation) << 32U) | index;
    }

    [[nodiscard]] std::optional<std::uint32_t> live_index(Id id) const {
        const auto index = static_cast<std::uint32_t>(id & 0xffffffffU);
        const auto generation = static_cast<std::uint32_t>(id >> 32U);
        if (index >= m_slots.size()) return std::nullopt;
        const Slot& slot = m_slots[index];
        if (!slot.payload || slot.generation != generation) return std::nullopt;
        return index;
    }

    // Behind the last entry whose deadline is not later than this one's.
    void link_in_order(std::uint32_t index) {
        Slot& slot = m_slots[index];
        auto after = m_tail;
        while (after != none && m_slots[after].deadline > slot.deadline) after = m_slots[after].prev;
        slot.prev = after;
        slot.next = after == none ? m_head : m_slots[after].next;
        if (slot.next == none) {
            m_tail = index;
        } else {
            m_slots[slot.next].prev = index;
        }
        if (after == none) {
            m_head = index;
        } else {
            m_slots[after].next = index;
        }
    }

    Payload release(std::uint32_t index) {
        Slot& slot = m_slots[index];
        if (slot.prev == none) {
            m_head = slot.next;
        } else {
            m_slots[slot.prev].next = slot.next;
        }
        if (slot.next == none) {
            m_tail = slot.prev;
        } else {
            m_slots[slot.next].prev = slot.prev;
        }
        slot.prev = none;
        slot.next = none;
        Payload payload = std::move(*slot.payload);
        slot.payload.reset();
        // A later entry in this slot must not answer to this entry's id.
        ++slot.generation;
        m_free.push_back(index);
        --m_size;
        return payload;
    }

    std::vector<Slot> m_slots;
    std::vector<std::uint32_t> m_free;
    std::uint32_t m_head = none;
    std::uint32_t m_tail = none;
    std::size_t m_size = 0;
};

}  // namespace quorvel::network
