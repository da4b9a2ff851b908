#include "runtime/task_set.hpp"

#include <algorithm>
#include <cstdint>
#include <list>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/parked_handler.hpp"
#include "runtime/spawn.hpp"

namespace quorvel::runtime {

using ChildStrand = asio::strand<asio::any_io_executor>;

namespace detail {

struct TaskSetCore : std::enable_shared_from_this<TaskSetCore> {
    struct Child {
        explicit Child(ChildStrand child_strand) : strand(std::move(child_strand)) {}
        ChildStrand strand;
        // Emitted on `strand` only: the sub-task's cancellation handlers run
        // there, in step with its own operations.
        asio::cancellation_signal signal;
    };
    struct Joiner {
        std::uint64_t id;
        ParkedHandler handler;
        bool cancelled = false;
    };

    void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task);
    void abort();
    void join(ParkedHandler handler, asio::cancellation_slot slot);
    void cancel_join(std::uint64_t id);
    void child_ended(std::uint64_t id);

    mutable std::mutex mutex;
    // Node-based, so a child's signal stays put while others come and go.
    std::unordered_map<std::uint64_t, Child> children;  // under `mutex`
    std::list<Joiner> joiners;                          // under `mutex`
    std::uint64_t next_child = 0;                       // under `mutex`
    std::uint64_t next_joiner = 0;                      // under `mutex`

private:
    void start(std::uint64_t id, const ChildStrand& strand, asio::awaitable<void> task);
    void emit_terminal(std::uint64_t id);
};

namespace {

struct ChildEnded {
    std::shared_ptr<TaskSetCore> core;
    std::uint64_t id;
    ChildStrand strand;

    void operator()(const std::exception_ptr& failure) const {
        if (failure) terminate_on_failure(failure);
        // The coroutine is still unwinding on this strand and its cancellation
        // state lives in the child's signal, so the entry goes afterwards.
        asio::post(strand, [shared = core, child = id] { shared->child_ended(child); });
    }
};

struct CancelJoin {
    std::weak_ptr<TaskSetCore> core;
    std::uint64_t id;

    void operator()(asio::cancellation_type_t /*type*/) const {
        if (const auto shared = core.lock()) shared->cancel_join(id);
    }
};

}  // namespace

void TaskSetCore::spawn(const asio::any_io_executor& executor, asio::awaitable<void> task) {
    // Given a strand (the owner's own), the sub-tasks run on it: they run
    // one at a time with the owner anyway, and a strand of their own inside
    // it would only add a queue and a lock to every step (a port scan takes
    // that step a thousand times a host).
    const auto* given = executor.target<ChildStrand>();
    auto strand = given != nullptr ? *given : asio::make_strand(executor);
    const std::scoped_lock lock(mutex);
    const auto id = next_child++;
    children.try_emplace(id, strand);
    // Started on the child's own strand, posted under the lock: an abort()
    // can only see the entry after this, so its emission is queued behind the
    // start and finds the child connected to its signal. (A post never runs
    // the child here, under the lock.)
    asio::post(strand, [core = shared_from_this(), id, strand, task = std::move(task)]() mutable {
        core->start(id, strand, std::move(task));
    });
}

void TaskSetCore::start(std::uint64_t id, const ChildStrand& strand, asio::awaitable<void> task) {
    asio::cancellation_slot slot;
    {
        const std::scoped_lock lock(mutex);
        // Present: only the child's own end, later on this strand, erases it.
        slot = children.at(id).signal.slot();
    }
    asio::co_spawn(
        strand, end_normally_or_terminate(std::move(task)),
        asio::bind_cancellation_slot(slot, asio::bind_executor(strand, ChildEnded{shared_from_this(), id, strand})));
}

void TaskSetCore::abort() {
    std::vector<std::pair<std::uint64_t, ChildStrand>> running;
    {
        const std::scoped_lock lock(mutex);
        running.reserve(children.size());
        for (const auto& [id, child] : children) running.emplace_back(id, child.strand);
    }
    for (auto& [id, strand] : running) {
        asio::post(strand, [shared = shared_from_this(), child = id] { shared->emit_terminal(child); });
    }
}

void TaskSetCore::emit_terminal(std::uint64_t id) {
    asio::cancellation_signal* signal = nullptr;
    {
        const std::scoped_lock lock(mutex);
        if (const auto found = children.find(id); found != children.end()) signal = &found->second.signal;
    }
    // Safe outside the lock: the entry is erased only on this same strand.
    if (signal != nullptr) signal->emit(asio::cancellation_type::terminal);
}

void TaskSetCore::join(ParkedHandler handler, asio::cancellation_slot slot) {
    std::unique_lock lock(mutex);
    if (children.empty()) {
        lock.unlock();
        handler.complete({});
        return;
    }
    const auto id = next_joiner++;
    if (slot.is_connected()) slot.emplace<CancelJoin>(CancelJoin{weak_from_this(), id});
    joiners.push_back(Joiner{id, std::move(handler)});
}

void TaskSetCore::cancel_join(std::uint64_t id) {
    bool joining = false;
    {
        const std::scoped_lock lock(mutex);
        const auto found =
            std::find_if(joiners.begin(), joiners.end(), [id](const Joiner& joiner) { return joiner.id == id; });
        if (found != joiners.end()) {
            found->cancelled = true;
            joining = true;
        }
    }
    if (joining) abort();
}

void TaskSetCore::child_ended(std::uint64_t id) {
    std::list<Joiner> done;
    {
        const std::scoped_lock lock(mutex);
        children.erase(id);
        if (children.empty()) done.swap(joiners);
    }
    for (auto& joiner : done) {
        joiner.handler.complete(joiner.cancelled ? boost::system::error_code(asio::error::operation_aborted)
                                                 : boost::system::error_code());
    }
}

}  // namespace detail

TaskSet::TaskSet(asio::any_io_executor executor)
    : m_executor(std::move(executor)), m_core(std::make_shared<detail::TaskSetCore>()) {}

TaskSet::~TaskSet() { m_core->abort(); }

void TaskSet::spawn(asio::awaitable<void> task) { m_core->spawn(m_executor, std::move(task)); }

void TaskSet::abort() { m_core->abort(); }

asio::awaitable<void> TaskSet::join() {
    // The owner must not unwind while its sub-tasks still run, so the wait
    // below may not throw on cancellation; it aborts them and waits instead.
    const bool throws_if_cancelled = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    const auto cancelled_before = (co_await asio::this_coro::cancellation_state).cancelled();
    if (cancelled_before != asio::cancellation_type::none) m_core->abort();

    // Named, not written inside the co_await: GCC 12 destroys the captures of
    // a lambda in a co_await expression twice.
    auto wait_for_all = [core = m_core](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        core->join(detail::ParkedHandler(std::move(handler)), slot);
    };
    const auto [error] = co_await asio::async_initiate<const asio::as_tuple_t<asio::use_awaitable_t<>>&,
                                                       void(boost::system::error_code)>(
        std::move(wait_for_all), asio::as_tuple(asio::use_awaitable));

    co_await asio::this_coro::throw_if_cancelled(throws_if_cancelled);
    if (error || cancelled_before != asio::cancellation_type::none) {
        throw boost::system::system_error(asio::error::operation_aborted);
    }
}

std::size_t TaskSet::size() const {
    const std::scoped_lock lock(m_core->mutex);
    return m_core->children.size();
}

}  // namespace quorvel::runtime
