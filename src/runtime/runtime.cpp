#include "runtime/runtime.hpp"

#include <algorithm>

namespace quorvel::runtime {

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : m_io(static_cast<int>(std::max<std::size_t>(worker_threads, 1))),
      m_keep_running(asio::make_work_guard(m_io)),
      m_blocking(blocking_threads) {
    const auto count = std::max<std::size_t>(worker_threads, 1);
    m_workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // A handler that throws is a bug; letting it escape run() ends the
        // process, which is what a bug should do.
        m_workers.emplace_back([this] { m_io.run(); });
    }
}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::executor() { return m_io.get_executor(); }

void Runtime::shutdown() {
    std::call_once(m_shutdown_once, [this] {
        m_keep_running.reset();
        m_io.stop();
        for (auto& worker : m_workers) worker.join();
        m_blocking.stop();
    });
}

Runtime& global_runtime() {
    // Deliberately never destroyed: tasks may still be running when the
    // process ends, and their threads must not be joined at exit.
    static Runtime& runtime = *new Runtime();
    return runtime;
}

}  // namespace quorvel::runtime
