#include "runtime/blocking_pool.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

namespace quorvel::runtime {

BlockingPool::BlockingPool(std::size_t resident, std::size_t most, std::chrono::steady_clock::duration linger)
    : m_core(std::make_shared<Core>()) {
    m_core->most = std::max<std::size_t>(most, 1);
    m_core->resident = std::min(resident, m_core->most);
    m_core->linger = linger;
}

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::post_job(std::unique_ptr<Job> job) {
    std::unique_lock lock(m_core->mutex);
    if (m_core->stopping) {
        // Dropped, as stop() drops what is queued; outside the lock, since
        // its captures may post again.
        lock.unlock();
        return;
    }
    m_core->queue.push_back(std::move(job));
    // Each idle thread takes one queued job; more jobs than idle threads
    // means one more thread, while the cap allows.
    if (m_core->queue.size() > m_core->idle && m_core->threads < m_core->most) {
        try {
            std::thread([core = m_core] { work(core); }).detach();
            ++m_core->threads;
            return;
        } catch (const std::system_error&) {
            // Out of threads: the job waits for one that runs already.
            if (m_core->threads == 0) throw;
        }
    }
    m_core->wake.notify_one();
}

void BlockingPool::work(const std::shared_ptr<Core>& core) {
    std::unique_lock lock(core->mutex);
    for (;;) {
        while (core->queue.empty() && !core->stopping) {
            ++core->idle;
            const bool woken =
                core->wake.wait_for(lock, core->linger, [&core] { return !core->queue.empty() || core->stopping; });
            --core->idle;
            if (!woken && core->threads > core->resident) {
                --core->threads;
                core->gone.notify_all();
                return;
            }
        }
        if (core->stopping) {
            --core->threads;
            core->gone.notify_all();
            return;
        }
        auto job = std::move(core->queue.front());
        core->queue.pop_front();
        lock.unlock();
        job->run();
        job.reset();  // its captures go outside the lock too
        lock.lock();
    }
}

void BlockingPool::stop() {
    std::deque<std::unique_ptr<Job>> dropped;
    {
        std::unique_lock lock(m_core->mutex);
        m_core->stopping = true;
        dropped.swap(m_core->queue);
        m_core->wake.notify_all();
        m_core->gone.wait(lock, [this] { return m_core->threads == 0; });
    }
    // `dropped` goes here, outside the lock: a job's captures may post again.
}

std::size_t BlockingPool::threads() const {
    const std::scoped_lock lock(m_core->mutex);
    return m_core->threads;
}

}  // namespace quorvel::runtime
