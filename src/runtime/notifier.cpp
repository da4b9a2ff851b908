#include "runtime/notifier.hpp"

#include <vector>

namespace quorvel::runtime {

void detail::CancelNotifierWait::operator()(asio::cancellation_type_t /*type*/) const {
    const auto shared = entry.lock();
    if (!shared) return;
    ParkedHandler waiter;
    {
        const std::scoped_lock lock(shared->mutex);
        waiter = std::move(shared->waiter);
    }
    // Empty when a notify got there first: that wake stands.
    if (waiter) waiter.complete(asio::error::operation_aborted);
}

Notifier::Registration::Registration(Notifier& notifier, std::shared_ptr<detail::NotifierEntry> entry)
    : m_notifier(&notifier), m_entry(std::move(entry)) {}

Notifier::Registration::Registration(Registration&& other) noexcept
    : m_notifier(std::exchange(other.m_notifier, nullptr)), m_entry(std::move(other.m_entry)) {}

Notifier::Registration& Notifier::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        release();
        m_notifier = std::exchange(other.m_notifier, nullptr);
        m_entry = std::move(other.m_entry);
    }
    return *this;
}

Notifier::Registration::~Registration() { release(); }

bool Notifier::Registration::notified() const {
    if (!m_entry) return false;
    const std::scoped_lock lock(m_entry->mutex);
    return m_entry->notified;
}

void Notifier::Registration::release() {
    if (!m_entry) return;
    m_notifier->unregister(m_entry);
    detail::ParkedHandler waiter;
    {
        const std::scoped_lock lock(m_entry->mutex);
        waiter = std::move(m_entry->waiter);
    }
    // A wait still outstanding on a dropped registration could never end
    // otherwise.
    if (waiter) waiter.complete(asio::error::operation_aborted);
    m_entry.reset();
    m_notifier = nullptr;
}

Notifier::~Notifier() { assert(m_entries.empty() && "a registration outlived its notifier"); }

Notifier::Registration Notifier::register_wait() {
    auto entry = std::make_shared<detail::NotifierEntry>();
    {
        const std::scoped_lock lock(m_mutex);
        entry->position = m_entries.insert(m_entries.end(), entry);
    }
    return {*this, std::move(entry)};
}

void Notifier::notify_waiters() {
    std::vector<detail::ParkedHandler> woken;
    {
        const std::scoped_lock lock(m_mutex);
        for (const auto& entry : m_entries) {
            const std::scoped_lock entry_lock(entry->mutex);
            entry->notified = true;
            if (entry->waiter) woken.push_back(std::move(entry->waiter));
        }
    }
    // Posted outside the lock: a resumed waiter may register again at once.
    for (auto& waiter : woken) waiter.complete({});
}

void Notifier::unregister(const std::shared_ptr<detail::NotifierEntry>& entry) {
    const std::scoped_lock lock(m_mutex);
    m_entries.erase(entry->position);
}

}  // namespace quorvel::runtime
