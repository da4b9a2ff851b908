// The async runtime: one io_context run by a few event threads, and a pool
// apart for work that blocks (host-name lookups, file writes, the SNMP
// exchange), so that blocking calls never hold up the event threads; that
// pool grows while its threads are all busy (runtime/blocking_pool.hpp).
#pragma once

#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/blocking_pool.hpp"

namespace quorvel::runtime {

namespace asio = boost::asio;

/// The event threads of the process's runtime. Every task here waits on the
/// network far longer than it computes, and what blocks or computes at length
/// (lookups, the SNMP exchange, files) runs on the blocking pool, so one
/// thread keeps up with the largest scan. More threads buy nothing but
/// contention: each handler then passes the scheduler's lock and its task's
/// strand lock, with a futex wake of another thread. Measured on a port scan
/// of 128 hosts x 1024 ports (tests/bench/portscan_cpu.sh), CPU per connect
/// at 1, 2 and 4 threads: 0.94, 1.09 and 1.19 times nmap's in the same run.
inline constexpr std::size_t default_event_threads = 1;

class Runtime {
public:
    explicit Runtime(std::size_t worker_threads = default_event_threads,
                     std::size_t blocking_threads = blocking_pool_threads);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    [[nodiscard]] asio::any_io_executor executor();
    [[nodiscard]] asio::io_context& io() { return m_io; }

    /// Runs `f` on the blocking pool and resumes the calling coroutine on its
    /// own executor with f's result (or f's exception). `f` is not
    /// interrupted: a caller cancelled meanwhile waits for it to return and
    /// then sees the cancellation at its next co_await, so `f` may safely
    /// refer to the caller's locals. A caller cancelled before the call never
    /// runs `f`.
    ///
    /// With GCC 12, build a capturing lambda in a named local and pass
    /// std::move(it): a lambda written inside the co_await expression has
    /// its captures destroyed twice (a compiler bug, fatal for captured
    /// strings, shared pointers and the like).
    template <typename F>
    asio::awaitable<std::invoke_result_t<F&>> run_blocking(F f);

    /// Stops the event threads and the pool and joins them; handlers still
    /// queued are dropped. Idempotent. Never call it from one of the
    /// runtime's own threads.
    void shutdown();

private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_keep_running;
    BlockingPool m_blocking;
    std::vector<std::thread> m_workers;
    std::once_flag m_shutdown_once;
};

/// The process's runtime, created on first use and never destroyed (the
/// process ends with _exit).
[[nodiscard]] Runtime& global_runtime();

template <typename F>
asio::awaitable<std::invoke_result_t<F&>> Runtime::run_blocking(F f) {
    using Value = std::invoke_result_t<F&>;
    static_assert(!std::is_reference_v<Value>, "blocking work hands back values, not references");
    auto on_pool = [this](auto handler, F work) {
        // The caller resumes through its own executor, kept busy meanwhile.
        auto caller = asio::make_work_guard(asio::get_associated_executor(handler));
        m_blocking.post(
            [work = std::move(work), handler = std::move(handler), caller = std::move(caller)]() mutable {
                std::exception_ptr failure;
                if constexpr (std::is_void_v<Value>) {
                    try {
                        work();
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    asio::dispatch(caller.get_executor(),
                                   [handler = std::move(handler), failure]() mutable { std::move(handler)(failure); });
                } else {
                    std::optional<Value> value;
                    try {
                        value.emplace(work());
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    asio::dispatch(caller.get_executor(),
                                   [handler = std::move(handler), failure, value = std::move(value)]() mutable {
                                       std::move(handler)(failure, std::move(value));
                                   });
                }
            });
    };
    if constexpr (std::is_void_v<Value>) {
        co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
            std::move(on_pool), asio::use_awaitable, std::move(f));
    } else {
        auto value = co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                                   void(std::exception_ptr, std::optional<Value>)>(
            std::move(on_pool), asio::use_awaitable, std::move(f));
        co_return std::move(*value);
    }
}

}  // namespace quorvel::runtime
