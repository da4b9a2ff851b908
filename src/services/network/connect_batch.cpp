#include "services/network/connect_batch.hpp"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/clock.hpp"
#include "runtime/parked_handler.hpp"
#include "runtime/spawn.hpp"
#include "services/network/deadline_table.hpp"

namespace quorvel::network {

using Clock = ConnectBatch::Clock;
using Kind = ConnectOutcome::Kind;
using boost::system::error_code;

namespace {

// Readiness records taken from the set per system call; more wait for the
// next call of the same round.
constexpr std::size_t events_per_wait = 64;

// The sweep's readiness bits are read as the set's.
static_assert(POLLOUT == EPOLLOUT && POLLERR == EPOLLERR && POLLHUP == EPOLLHUP);

Kind kind_of_error(int error) {
    if (error == 0) return Kind::Connected;
    if (error == ECONNREFUSED) return Kind::Refused;
    return Kind::Failed;
}

}  // namespace

namespace detail {

struct BatchCore {
    std::size_t pending = 0;                 // under the engine's lock
    std::vector<ConnectBatch::Ended> ended;  // under the engine's lock
    runtime::detail::ParkedHandler drained;  // under the engine's lock
};

// The table of one io_context: every connect under way there, the readiness
// set their sockets are in, and the one timer for their deadlines.
class ConnectEngine : public asio::execution_context::service {
public:
    // Asio's key for the service; its constructor only zero-fills.
    static inline asio::execution_context::id id;  // NOLINT(cert-err58-cpp)

    explicit ConnectEngine(asio::execution_context& context) : asio::execution_context::service(context) {}

    /// Makes the readiness set and the timer unless they stand, their
    /// handlers to run on `executor` (not a strand: they serve every batch).
    void attach(const asio::any_io_executor& executor);

    void start(BatchCore& batch, const asio::ip::tcp::endpoint& endpoint, Clock::duration timeout,
               runtime::Semaphore::Permit permit);
    void abort(BatchCore& batch);
    /// Completes `handler` once `batch` has nothing under way; a cancellation
    /// through `slot` aborts the batch. The slot takes its handler here, after
    /// the parked handler was made: that one puts a state of its own there.
    void park_drain(const std::shared_ptr<BatchCore>& batch, runtime::detail::ParkedHandler handler,
                    asio::cancellation_slot slot);

    std::mutex mutex;

private:
    struct Connecting {
        int fd = -1;
        BatchCore* batch = nullptr;  // its batch removes its entries before it goes
        std::uint16_t port = 0;
        Clock::time_point started;
        runtime::Semaphore::Permit permit;
    };
    using Table = DeadlineTable<Connecting>;

    void shutdown() override;

    // All under `mutex`.
    static void end(BatchCore& batch, std::uint16_t port, Kind kind, Clock::duration elapsed);
    void watch();
    void sweep();
    // Ends the connect `which` with the readiness `events` (none: failed).
    void finish(DeadlineTable<Connecting>::Id which, std::optional<unsigned> events, Clock::time_point now);
    void on_ready(const error_code& ec);
    void arm_timer(Clock::time_point deadline);
    void on_timer(std::uint64_t arm, const error_code& ec);
    void settle_timer();

    std::optional<asio::posix::stream_descriptor> m_watch;
    std::optional<asio::steady_timer> m_timer;
    Table m_table;
    std::array<epoll_event, events_per_wait> m_events{};
    // Started since the last sweep, not yet in the set.
    std::vector<Table::Id> m_fresh;
    std::vector<pollfd> m_polled;         // the sweep's, kept for reuse
    std::vector<Table::Id> m_polled_ids;  // the sweep's, kept for reuse
    bool m_sweep_posted = false;
    bool m_watching = false;
    bool m_shut = false;
    std::optional<Clock::time_point> m_timer_at;
    std::uint64_t m_timer_arm = 0;
};

// Sits in the drain's cancellation slot, possibly past the batch.
struct CancelDrain {
    ConnectEngine* engine;
    std::weak_ptr<BatchCore> batch;

    void operator()(asio::cancellation_type_t /*type*/) const {
        if (const auto core = batch.lock()) engine->abort(*core);
    }
};

void ConnectEngine::attach(const asio::any_io_executor& executor) {
    const std::scoped_lock lock(mutex);
    if (m_watch || m_shut) return;
    const int set = ::epoll_create1(EPOLL_CLOEXEC);
    // Out of descriptors or memory: every connect fails, as one whose socket
    // cannot be made does, until a later batch makes the set.
    if (set < 0) return;
    m_watch.emplace(executor, set);
    m_timer.emplace(executor);
}

void ConnectEngine::start(BatchCore& batch, const asio::ip::tcp::endpoint& endpoint, Clock::duration timeout,
                          runtime::Semaphore::Permit permit) {
    const auto port = endpoint.port();
    const auto started = Clock::now();
    const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        const std::scoped_lock lock(mutex);
        end(batch, port, Kind::Failed, Clock::now() - started);
        return;
    }
    if (::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) {
        ::close(fd);
        const std::scoped_lock lock(mutex);
        end(batch, port, Kind::Connected, Clock::now() - started);
        return;
    }
    // A non-blocking connect interrupted by a signal goes on all the same.
    if (const int error = errno; error != EINPROGRESS && error != EINTR) {
        ::close(fd);
        const std::scoped_lock lock(mutex);
        end(batch, port, kind_of_error(error), Clock::now() - started);
        return;
    }

    const auto deadline = saturating_deadline(started, timeout);
    const std::scoped_lock lock(mutex);
    if (m_shut || !m_watch) {
        ::close(fd);
        end(batch, port, Kind::Failed, Clock::now() - started);
        return;
    }
    const auto entry = m_table.add(deadline, Connecting{fd, &batch, port, started, std::move(permit)});
    ++batch.pending;
    m_fresh.push_back(entry);
    if (!m_sweep_posted) {
        m_sweep_posted = true;
        asio::post(m_timer->get_executor(), [this] { sweep(); });
    }
    arm_timer(deadline);
}

// Runs once the handlers queued before it have run, so it serves every
// connect they started: those already answered (a peer that resets at once)
// end here, all with one readiness check, and only the others join the set.
void ConnectEngine::sweep() {
    const std::scoped_lock lock(mutex);
    m_sweep_posted = false;
    if (m_shut) return;
    m_polled.clear();
    m_polled_ids.clear();
    for (const auto fresh : m_fresh) {
        // Gone already: aborted or past its deadline.
        if (const auto* entry = m_table.find(fresh)) {
            m_polled.push_back(pollfd{entry->fd, POLLOUT, 0});
            m_polled_ids.push_back(fresh);
        }
    }
    m_fresh.clear();
    if (m_polled.empty()) return;
    // An interruption leaves every revents at 0: they all join the set.
    static_cast<void>(::poll(m_polled.data(), m_polled.size(), 0));
    const auto now = Clock::now();
    for (std::size_t i = 0; i < m_polled.size(); ++i) {
        const auto polled = m_polled_ids[i];
        if (m_polled[i].revents != 0) {
            finish(polled, static_cast<unsigned short>(m_polled[i].revents), now);
            continue;
        }
        epoll_event event{};
        // Writable once the handshake ends either way; errors and hang-ups
        // are reported without asking. A socket answered since the check
        // above is reported at once.
        event.events = EPOLLOUT;
        event.data.u64 = polled;
        if (::epoll_ctl(m_watch->native_handle(), EPOLL_CTL_ADD, m_polled[i].fd, &event) != 0) {
            finish(polled, std::nullopt, now);
            continue;
        }
        watch();
    }
    settle_timer();
}

void ConnectEngine::finish(Table::Id which, std::optional<unsigned> events, Clock::time_point now) {
    auto entry = m_table.take(which);
    if (!entry) return;
    auto kind = Kind::Failed;
    if (events) {
        // Writable without an error: the handshake finished. Otherwise the
        // socket's pending error tells a reset from the rest.
        int error = 0;
        if ((*events & (EPOLLERR | EPOLLHUP)) != 0 || (*events & EPOLLOUT) == 0) {
            socklen_t length = sizeof error;
            if (::getsockopt(entry->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        }
        kind = kind_of_error(error);
    }
    ::close(entry->fd);
    BatchCore& batch = *entry->batch;
    end(batch, entry->port, kind, now - entry->started);
    if (--batch.pending == 0 && batch.drained) batch.drained.complete({});
}

void ConnectEngine::end(BatchCore& batch, std::uint16_t port, Kind kind, Clock::duration elapsed) {
    batch.ended.push_back(ConnectBatch::Ended{port, kind, elapsed});
}

void ConnectEngine::watch() {
    if (m_watching) return;
    m_watching = true;
    m_watch->async_wait(asio::posix::stream_descriptor::wait_read, [this](const error_code& ec) { on_ready(ec); });
}

void ConnectEngine::on_ready(const error_code& ec) {
    const std::scoped_lock lock(mutex);
    m_watching = false;
    if (ec == asio::error::operation_aborted || m_shut) return;
    for (;;) {
        const int count = ::epoll_wait(m_watch->native_handle(), m_events.data(), static_cast<int>(m_events.size()), 0);
        // An interruption or an error: whatever is still ready wakes the
        // watch again.
        if (count <= 0) break;
        const auto now = Clock::now();
        // finish() finds nothing for a record of a socket already ended (a
        // copy of it in a forked child keeps it in the set).
        for (int i = 0; i < count; ++i) {
            const auto& event = m_events[static_cast<std::size_t>(i)];
            finish(event.data.u64, event.events, now);
        }
        if (static_cast<std::size_t>(count) < m_events.size()) break;
    }
    if (!m_table.empty()) watch();
    settle_timer();
}

void ConnectEngine::arm_timer(Clock::time_point deadline) {
    if (m_timer_at && *m_timer_at <= deadline) return;
    m_timer_at = deadline;
    // Re-arming cancels the wait before, whose handler then finds an older
    // arm number and does nothing.
    const auto arm = ++m_timer_arm;
    m_timer->expires_at(deadline);
    m_timer->async_wait([this, arm](const error_code& ec) { on_timer(arm, ec); });
}

void ConnectEngine::on_timer(std::uint64_t arm, const error_code& ec) {
    const std::scoped_lock lock(mutex);
    if (arm != m_timer_arm) return;
    m_timer_at.reset();
    if (ec || m_shut) return;
    const auto now = Clock::now();
    m_table.take_expired(now, [&](Table::Id /*id*/, Connecting&& entry) {
        ::close(entry.fd);
        BatchCore& batch = *entry.batch;
        end(batch, entry.port, Kind::Failed, now - entry.started);
        if (--batch.pending == 0 && batch.drained) batch.drained.complete({});
    });
    if (const auto next = m_table.earliest()) arm_timer(*next);
}

// An empty table keeps no timer waiting: the context's work ends with the
// last connect.
void ConnectEngine::settle_timer() {
    if (!m_table.empty() || !m_timer_at) return;
    m_timer_at.reset();
    ++m_timer_arm;
    m_timer->cancel();
}

void ConnectEngine::abort(BatchCore& batch) {
    const std::scoped_lock lock(mutex);
    m_table.take_if([&batch](const Connecting& entry) { return entry.batch == &batch; },
                    [](Table::Id /*id*/, Connecting&& entry) { ::close(entry.fd); });
    batch.pending = 0;
    if (batch.drained) batch.drained.complete(asio::error::operation_aborted);
    settle_timer();
}

void ConnectEngine::park_drain(const std::shared_ptr<BatchCore>& batch, runtime::detail::ParkedHandler handler,
                               asio::cancellation_slot slot) {
    const std::scoped_lock lock(mutex);
    if (batch->pending == 0) {
        handler.complete({});
        return;
    }
    if (slot.is_connected()) slot.emplace<CancelDrain>(CancelDrain{this, batch});
    batch->drained = std::move(handler);
}

void ConnectEngine::shutdown() {
    const std::scoped_lock lock(mutex);
    m_shut = true;
    m_table.take_if([](const Connecting& /*entry*/) { return true; },
                    [](Table::Id /*id*/, Connecting&& entry) { ::close(entry.fd); });
    // Gone here, while the services they belong to still stand: those made
    // after this one are destroyed before it.
    m_watch.reset();
    m_timer.reset();
    m_timer_at.reset();
}

namespace {

ConnectEngine& engine_of(const asio::any_io_executor& executor) {
    auto& engine = asio::use_service<ConnectEngine>(asio::query(executor, asio::execution::context));
    engine.attach(runtime::without_strand(executor));
    return engine;
}

}  // namespace

}  // namespace detail

ConnectBatch::ConnectBatch(const asio::any_io_executor& executor)
    : m_engine(detail::engine_of(executor)), m_core(std::make_shared<detail::BatchCore>()) {}

ConnectBatch::~ConnectBatch() { abort(); }

void ConnectBatch::start(const asio::ip::tcp::endpoint& endpoint, Clock::duration timeout,
                         runtime::Semaphore::Permit permit) {
    m_engine.start(*m_core, endpoint, timeout, std::move(permit));
}

std::size_t ConnectBatch::pending() const {
    const std::scoped_lock lock(m_engine.mutex);
    return m_core->pending;
}

std::vector<ConnectBatch::Ended> ConnectBatch::take_ended() {
    std::vector<Ended> taken;
    const std::scoped_lock lock(m_engine.mutex);
    taken.swap(m_core->ended);
    return taken;
}

void ConnectBatch::abort() { m_engine.abort(*m_core); }

asio::awaitable<void> ConnectBatch::drain() {
    // Cancelled already, the co_await below would throw before it could
    // abort anything.
    const bool throws_if_cancelled = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
        abort();
        co_await asio::this_coro::throw_if_cancelled(throws_if_cancelled);
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    // Named, not written inside the co_await: GCC 12 destroys the captures of
    // a lambda in a co_await expression twice.
    auto wait_for_all = [engine = &m_engine, core = m_core](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        engine->park_drain(core, runtime::detail::ParkedHandler(std::move(handler)), slot);
    };
    const auto [error] =
        co_await asio::async_initiate<const asio::as_tuple_t<asio::use_awaitable_t<>>&, void(error_code)>(
            std::move(wait_for_all), asio::as_tuple(asio::use_awaitable));
    co_await asio::this_coro::throw_if_cancelled(throws_if_cancelled);
    if (error) throw boost::system::system_error(error);
}

}  // namespace quorvel::network
