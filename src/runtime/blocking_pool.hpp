// The threads for work that blocks: name lookups through the system's
// resolver, the SNMP exchange, file work of the update cache.
//
// Why a pool that grows. Every job here waits on something outside the
// process (a name server, an SNMP agent, a disk), and a slow one must never
// hold up a job that waits on something else. With a fixed set of threads,
// a few silent agents fill it and every later lookup or cache read queues
// behind their timeouts. Separate lanes per kind of work would still let
// eight silent agents stall a ninth, healthy one in their own lane; an
// asynchronous SNMP exchange would leave the name lookups, which have no
// asynchronous form that honours the system's name service configuration,
// with the same fault. So a job that finds no idle thread gets a new one.
// The assumption that can fool it: that every job ends by itself. Each one
// here is bounded by its own timeout (the resolver's, the agent's 5 s), so
// threads come back; the cap only guards memory against a runaway and sits
// far above what the program asks at once (a lookup for each of 128 ping
// targets, a few tools, the update). Threads beyond the resident ones leave
// after a spell idle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace quorvel::runtime {

/// Threads kept once started, idle or not.
inline constexpr std::size_t blocking_pool_threads = 4;
/// The most threads at once; a job beyond them waits for a free one.
inline constexpr std::size_t blocking_pool_most_threads = 256;
/// How long a thread beyond the resident ones stays idle before it leaves.
inline constexpr auto blocking_pool_linger = std::chrono::seconds(30);

class BlockingPool {
public:
    BlockingPool(std::size_t resident = blocking_pool_threads, std::size_t most = blocking_pool_most_threads,
                 std::chrono::steady_clock::duration linger = blocking_pool_linger);
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    /// Stops the pool (see stop()).
    ~BlockingPool();

    /// Runs `work` on a pool thread: an idle one, else a new one while fewer
    /// than `most` run, else the first to come free. Never runs it inline.
    template <typename F>
    void post(F work) {
        post_job(std::make_unique<JobOf<F>>(std::move(work)));
    }

    /// Drops the jobs not yet started and waits until every thread has left
    /// (a running job first returns). Idempotent; never call it from a job.
    void stop();

    /// Threads alive now, busy or idle.
    [[nodiscard]] std::size_t threads() const;

private:
    struct Job {
        Job() = default;
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;
        virtual ~Job() = default;
        virtual void run() = 0;
    };
    template <typename F>
    struct JobOf final : Job {
        explicit JobOf(F work) : m_work(std::move(work)) {}
        void run() override { m_work(); }
        F m_work;
    };
    // Shared with every thread, so a thread that leaves as the pool goes
    // never touches freed memory.
    struct Core {
        std::size_t resident;
        std::size_t most;
        std::chrono::steady_clock::duration linger;
        mutable std::mutex mutex;
        std::condition_variable wake;         // a job came, or the pool stops
        std::condition_variable gone;         // a thread left
        std::deque<std::unique_ptr<Job>> queue;  // under `mutex`
        std::size_t threads = 0;              // under `mutex`
        std::size_t idle = 0;                 // under `mutex`: waiting for a job
        bool stopping = false;                // under `mutex`
    };

    void post_job(std::unique_ptr<Job> job);
    static void work(const std::shared_ptr<Core>& core);

    std::shared_ptr<Core> m_core;
};

}  // namespace quorvel::runtime
