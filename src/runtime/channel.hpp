// Blocking channels between plain threads.
//
// The persistence thread is not an Asio thread: it sleeps on its receiver
// until a save request comes or its debounce deadline passes. So these are
// plain mutex and condition-variable queues, usable from any thread,
// including Asio's (a send never blocks beyond the queue's lock).
//
// Channel: unbounded, many senders, one receiver. A receive tells a value,
// a timeout and a closed channel (every sender gone, nothing queued) apart.
// Oneshot: at most one value, for acknowledgements.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvel::runtime {

enum class RecvStatus {
    Received,  // `value` holds the value
    Timeout,   // the deadline passed with nothing to receive; senders remain
    Closed,    // nothing will ever come: every sender is gone
};

template <typename T>
struct RecvResult {
    RecvStatus status;
    std::optional<T> value;
};

namespace detail {

template <typename T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
};

template <typename T>
struct OneshotCore {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
};

}  // namespace detail

template <typename T>
class Receiver;
template <typename T>
class OneshotReceiver;

template <typename T>
class Sender {
public:
    Sender(const Sender& other) : m_core(other.m_core) {
        if (m_core) {
            const std::scoped_lock lock(m_core->mutex);
            ++m_core->senders;
        }
    }
    Sender(Sender&& other) noexcept : m_core(std::move(other.m_core)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(m_core, other.m_core);
        return *this;
    }
    ~Sender() {
        if (!m_core) return;
        bool last = false;
        {
            const std::scoped_lock lock(m_core->mutex);
            last = --m_core->senders == 0;
        }
        if (last) m_core->changed.notify_all();
    }

    /// Queues `value`; false (and `value` dropped) once the receiver is gone.
    bool send(T value) {
        if (!m_core) return false;
        {
            const std::scoped_lock lock(m_core->mutex);
            if (!m_core->receiver_alive) return false;
            m_core->queue.push_back(std::move(value));
        }
        m_core->changed.notify_one();
        return true;
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : m_core(std::move(core)) {}

    std::shared_ptr<detail::ChannelCore<T>> m_core;
};

template <typename T>
class Receiver {
public:
    Receiver(Receiver&& other) noexcept : m_core(std::move(other.m_core)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        Receiver dropped(std::move(*this));
        m_core = std::move(other.m_core);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (!m_core) return;
        std::deque<T> dropped;  // destroyed outside the lock
        const std::scoped_lock lock(m_core->mutex);
        m_core->receiver_alive = false;
        dropped.swap(m_core->queue);
    }

    /// The next value, waiting as long as it takes; nullopt once the channel
    /// is closed and drained.
    std::optional<T> recv() {
        std::unique_lock lock(m_core->mutex);
        m_core->changed.wait(lock, [&] { return !m_core->queue.empty() || m_core->senders == 0; });
        return take(lock);
    }

    /// The next value, waiting until `deadline` at the latest.
    RecvResult<T> recv_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(m_core->mutex);
        const bool ready =
            m_core->changed.wait_until(lock, deadline, [&] { return !m_core->queue.empty() || m_core->senders == 0; });
        if (!ready) return {RecvStatus::Timeout, std::nullopt};
        auto value = take(lock);
        if (!value) return {RecvStatus::Closed, std::nullopt};
        return {RecvStatus::Received, std::move(value)};
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : m_core(std::move(core)) {}

    std::optional<T> take(std::unique_lock<std::mutex>& /*held*/) {
        if (m_core->queue.empty()) return std::nullopt;
        std::optional<T> value(std::move(m_core->queue.front()));
        m_core->queue.pop_front();
        return value;
    }

    std::shared_ptr<detail::ChannelCore<T>> m_core;
};

/// A new channel with one sender (copy it for more) and its receiver.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

template <typename T>
class OneshotSender {
public:
    OneshotSender(OneshotSender&& other) noexcept : m_core(std::move(other.m_core)) {}
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        OneshotSender dropped(std::move(*this));
        m_core = std::move(other.m_core);
        return *this;
    }
    OneshotSender(const OneshotSender&) = delete;
    OneshotSender& operator=(const OneshotSender&) = delete;
    ~OneshotSender() { close(); }

    /// Hands over `value` and spends the sender; false once the receiver is
    /// gone or the sender was spent.
    bool send(T value) {
        if (!m_core) return false;
        bool delivered = false;
        {
            const std::scoped_lock lock(m_core->mutex);
            if (m_core->receiver_alive) {
                m_core->value.emplace(std::move(value));
                delivered = true;
            }
        }
        close();
        return delivered;
    }

private:
    template <typename U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
    explicit OneshotSender(std::shared_ptr<detail::OneshotCore<T>> core) : m_core(std::move(core)) {}

    void close() {
        if (!m_core) return;
        {
            const std::scoped_lock lock(m_core->mutex);
            m_core->sender_alive = false;
        }
        m_core->changed.notify_all();
        m_core.reset();
    }

    std::shared_ptr<detail::OneshotCore<T>> m_core;
};

template <typename T>
class OneshotReceiver {
public:
    OneshotReceiver(OneshotReceiver&& other) noexcept : m_core(std::move(other.m_core)) {}
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
        OneshotReceiver dropped(std::move(*this));
        m_core = std::move(other.m_core);
        return *this;
    }
    OneshotReceiver(const OneshotReceiver&) = delete;
    OneshotReceiver& operator=(const OneshotReceiver&) = delete;
    ~OneshotReceiver() {
        if (!m_core) return;
        std::optional<T> dropped;  // destroyed outside the lock
        const std::scoped_lock lock(m_core->mutex);
        m_core->receiver_alive = false;
        dropped.swap(m_core->value);
    }

    /// The value, waiting until `deadline` at the latest; Closed when the
    /// sender went without sending (or the value was already taken).
    RecvResult<T> recv_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(m_core->mutex);
        const bool ready =
            m_core->changed.wait_until(lock, deadline, [&] { return m_core->value || !m_core->sender_alive; });
        if (!ready) return {RecvStatus::Timeout, std::nullopt};
        if (!m_core->value) return {RecvStatus::Closed, std::nullopt};
        return {RecvStatus::Received, std::exchange(m_core->value, std::nullopt)};
    }

private:
    template <typename U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotCore<T>> core) : m_core(std::move(core)) {}

    std::shared_ptr<detail::OneshotCore<T>> m_core;
};

/// A new one-shot channel.
template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
    auto core = std::make_shared<detail::OneshotCore<T>>();
    return {OneshotSender<T>(core), OneshotReceiver<T>(core)};
}

}  // namespace quorvel::runtime
