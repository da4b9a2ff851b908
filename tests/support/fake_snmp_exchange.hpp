// An SnmpExchange for tests of the commands and the poller: answers from a
// script (the last answer repeats), records every call with the device list
// as it stood when the call began, and can hold each call at a gate until
// the test opens it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime/runtime.hpp"
#include "services/snmp/snmp.hpp"
#include "state/app_state.hpp"

namespace quorvel::testing {

struct SnmpCall {
    std::string host;
    std::string community;
    std::vector<std::string> oids;
    std::vector<SnmpDevice> devices_before;  // snmp_devices when the call began
};

class FakeSnmpExchange : public std::enable_shared_from_this<FakeSnmpExchange> {
public:
    using Outcome = Result<std::vector<snmp::SnmpEntry>>;

    explicit FakeSnmpExchange(std::deque<Outcome> script, std::shared_ptr<AppState> state = nullptr)
        : m_script(std::move(script)), m_state(std::move(state)) {}

    /// From now on every call waits until open() (bounded by a limit).
    void close_gate() {
        const std::scoped_lock lock(m_mutex);
        m_gate_open = false;
    }
    void open() {
        {
            const std::scoped_lock lock(m_mutex);
            m_gate_open = true;
        }
        m_changed.notify_all();
    }

    [[nodiscard]] std::vector<SnmpCall> calls() const {
        const std::scoped_lock lock(m_mutex);
        return m_calls;
    }
    [[nodiscard]] std::size_t call_count() const { return calls().size(); }

    snmp::SnmpExchange exchange() {
        return [self = shared_from_this()](std::string host, std::string community, std::vector<std::string> oids) {
            return self->call(std::move(host), std::move(community), std::move(oids));
        };
    }

private:
    boost::asio::awaitable<Outcome> call(std::string host, std::string community, std::vector<std::string> oids) {
        auto self = shared_from_this();
        auto job = [self, host = std::move(host), community = std::move(community), oids = std::move(oids)]() {
            return self->answer(host, community, oids);
        };
        co_return co_await runtime::global_runtime().run_blocking(std::move(job));
    }

    Outcome answer(const std::string& host, const std::string& community, const std::vector<std::string>& oids) {
        constexpr auto gate_limit = std::chrono::seconds(10);
        std::unique_lock lock(m_mutex);
        m_calls.push_back(SnmpCall{host, community, oids, m_state ? snmp_devices_snapshot(*m_state)
                                                                  : std::vector<SnmpDevice>{}});
        m_changed.notify_all();
        m_changed.wait_for(lock, gate_limit, [this] { return m_gate_open; });
        Outcome outcome = m_script.front();
        if (m_script.size() > 1) m_script.pop_front();
        return outcome;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Outcome> m_script;
    std::shared_ptr<AppState> m_state;
    std::vector<SnmpCall> m_calls;
    bool m_gate_open = true;
};

}  // namespace quorvel::testing
