// The ping monitor's test fixture: a fake network whose targets answer, stay
// silent, refuse or hold their probe until the test lets go, and a shell
// that records the events. No socket is opened.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/json.hpp"
#include "commands/ping.hpp"
#include "commands/state.hpp"
#include "runtime/notifier.hpp"
#include "runtime/runtime.hpp"
#include "services/ping/ping.hpp"
#include "state/task_slot.hpp"
#include "support/fake_shell.hpp"
#include "support/ping_events.hpp"
#include "support/waiting.hpp"

namespace quorvel::testing {

namespace ping_fixture_detail {
namespace asio = boost::asio;
}

using namespace std::chrono_literals;

inline constexpr std::size_t ping_test_workers = 4;
inline constexpr auto ping_event_limit = 5000ms;

// ------------------------------------------------------------------ test clock

// A clock of the test's own for the monitor's loops: it stands still until
// the test moves it on. A loop's wait between passes ends once the clock has
// reached the wait's end, or at a stop or removal, as the real wait does.
class TestPingClock {
public:
    explicit TestPingClock(std::shared_ptr<AppState> state) : m_state(std::move(state)) {}

    [[nodiscard]] std::chrono::steady_clock::time_point now() const {
        const std::scoped_lock lock(m_mutex);
        return m_now;
    }
    void advance(std::chrono::steady_clock::duration step) {
        {
            const std::scoped_lock lock(m_mutex);
            m_now += step;
        }
        m_state->task_notify.notify_waiters();  // every sleeper looks again
    }

    // Makes `network` read and wait on `self`.
    static void install(ping::PingNetwork& network, const std::shared_ptr<TestPingClock>& self) {
        network.now = [self] { return self->now(); };
        network.sleep = [self](AppState& state, std::chrono::steady_clock::duration duration,
                               std::function<bool()> condition) {
            const auto end = self->now() + duration;
            // Real time bounds the wait only so that a test which forgets to
            // move the clock still ends.
            return cancellable_sleep(state, real_time_bound, [self, end, condition = std::move(condition)] {
                return condition() && self->now() < end;
            });
        };
    }

private:
    static constexpr auto real_time_bound = std::chrono::seconds(60);

    std::shared_ptr<AppState> m_state;
    mutable std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_now{};
};

// ------------------------------------------------------------------ fake network

// How a fake target answers.
struct Behaviour {
    enum class Kind { Answer, Silent, Refused, Hold };
    Kind kind = Kind::Answer;
    double rtt_ms = 1.5;
    std::chrono::steady_clock::duration delay = 0ms;
};

class FakePingNet : public std::enable_shared_from_this<FakePingNet> {
public:
    void set(const std::string& target, Behaviour behaviour) {
        const std::scoped_lock lock(m_mutex);
        m_behaviours[target] = behaviour;
    }
    /// Lets every held probe go (as silent).
    void release_held() { m_release.notify_waiters(); }
    /// Whether the fake can open an ICMP socket (it can until told otherwise).
    void set_icmp_available(bool available) { m_icmp_available.store(available); }

    [[nodiscard]] int icmp_probes() const { return m_icmp_probes.load(); }
    [[nodiscard]] int tcp_probes() const { return m_tcp_probes.load(); }
    [[nodiscard]] int last_tcp_port() const { return m_last_tcp_port.load(); }

    [[nodiscard]] int started() const { return m_started.load(); }
    [[nodiscard]] int held() const { return m_held.load(); }
    [[nodiscard]] int max_in_flight() const { return m_max_in_flight.load(); }
    [[nodiscard]] int started_for(const std::string& target) const {
        const std::scoped_lock lock(m_mutex);
        const auto found = m_per_target.find(target);
        return found == m_per_target.end() ? 0 : found->second;
    }

    /// The loops of later starts read and wait on `clock` instead of real time.
    void use_clock(std::shared_ptr<TestPingClock> clock) { m_clock = std::move(clock); }

    ping::PingNetwork network() {
        auto self = shared_from_this();
        ping::PingNetwork network{
            .icmp = [self](std::string target, std::chrono::steady_clock::duration) -> ping_fixture_detail::asio::awaitable<std::optional<double>> {
                ++self->m_icmp_probes;
                const auto outcome = co_await self->probe(target);
                if (outcome.kind != network::ConnectOutcome::Kind::Connected) co_return std::nullopt;
                co_return outcome.latency_ms;
            },
            .tcp = [self](std::string target, std::uint16_t port,
                          std::chrono::steady_clock::duration) -> ping_fixture_detail::asio::awaitable<network::ConnectOutcome> {
                ++self->m_tcp_probes;
                self->m_last_tcp_port.store(port);
                co_return co_await self->probe(target);
            },
            .icmp_available = [self] { return self->m_icmp_available.load(); },
        };
        if (m_clock) TestPingClock::install(network, m_clock);
        return network;
    }

private:
    ping_fixture_detail::asio::awaitable<network::ConnectOutcome> probe(const std::string& target) {
        Behaviour behaviour;
        {
            const std::scoped_lock lock(m_mutex);
            if (const auto found = m_behaviours.find(target); found != m_behaviours.end()) behaviour = found->second;
            ++m_per_target[target];
        }
        ++m_started;
        const int now = ++m_in_flight;
        int seen = m_max_in_flight.load();
        while (now > seen && !m_max_in_flight.compare_exchange_weak(seen, now)) {
        }
        struct Leave {
            std::atomic<int>& in_flight;
            ~Leave() { --in_flight; }
        } leave{m_in_flight};
        if (behaviour.kind == Behaviour::Kind::Hold) {
            auto released = m_release.register_wait();
            ++m_held;
            co_await released.wait();
            --m_held;
            co_return network::ConnectOutcome::failed();
        }
        if (behaviour.delay > 0ms) {
            ping_fixture_detail::asio::steady_timer timer(co_await ping_fixture_detail::asio::this_coro::executor, behaviour.delay);
            co_await timer.async_wait(ping_fixture_detail::asio::use_awaitable);
        }
        switch (behaviour.kind) {
            case Behaviour::Kind::Answer: co_return network::ConnectOutcome::connected(behaviour.rtt_ms);
            case Behaviour::Kind::Refused: co_return network::ConnectOutcome::refused();
            default: co_return network::ConnectOutcome::failed();
        }
    }

    mutable std::mutex m_mutex;
    std::map<std::string, Behaviour> m_behaviours;  // missing: answers
    std::map<std::string, int> m_per_target;
    std::atomic<int> m_started{0};
    std::atomic<int> m_in_flight{0};
    std::atomic<int> m_max_in_flight{0};
    std::atomic<int> m_held{0};
    std::atomic<bool> m_icmp_available{true};
    std::atomic<int> m_icmp_probes{0};
    std::atomic<int> m_tcp_probes{0};
    std::atomic<int> m_last_tcp_port{-1};
    runtime::Notifier m_release;
    std::shared_ptr<TestPingClock> m_clock;  // none: real time
};

// One parsed event.
using Event = shell::ParsedEvent;

// A shell whose delivery of "ping:update" takes a while, so that a stop
// landing while an update is on its way is likely.
class SlowUpdateShell : public shell::FakeAppHandle {
public:
    std::atomic<bool> slow{false};

protected:
    Result<void> deliver_event(std::string_view name, std::string_view payload_json) override {
        if (slow.load() && name == ping::update_event) std::this_thread::sleep_for(300us);
        return FakeAppHandle::deliver_event(name, payload_json);
    }
};

class PingMonitorTest : public ::testing::Test {
protected:
    PingMonitorTest() { m_app.states().manage(m_state); }
    ~PingMonitorTest() override {
        // Every run ends before the fixture goes: nothing may outlive it.
        cancel_task_slot(m_state->ping_slot, m_state->task_notify);
        m_net->release_held();
        static_cast<void>(eventually([&] { return done_count() >= m_started_runs; }, ping_event_limit));
        std::this_thread::sleep_for(20ms);
        m_runtime.shutdown();
    }

    static Json start_args(const std::vector<std::string>& targets, std::string mode = "icmp",
                           std::uint32_t interval = 1, std::uint16_t port = 443) {
        Json args = Json::object();
        args["targets"] = targets;
        args["mode"] = std::move(mode);
        args["tcpPort"] = port;
        args["intervalSecs"] = interval;
        return args;
    }

    Answer start_raw(Json body) {
        Request request{"ping_start", std::move(body), nullptr};
        auto answer = run_task(m_runtime, commands::ping_start(m_app, request, m_net->network()));
        if (answer.ok) ++m_started_runs;
        return answer;
    }
    Answer start(Json args) {
        Json body = Json::object();
        body["args"] = std::move(args);
        return start_raw(std::move(body));
    }
    // Starts and answers the id.
    std::string started(const std::vector<std::string>& targets, std::string mode = "icmp", std::uint32_t interval = 1,
                        std::uint16_t port = 443) {
        const auto answer = start(start_args(targets, std::move(mode), interval, port));
        EXPECT_TRUE(answer.ok) << answer.text;
        return Json::parse(answer.text).get<std::string>();
    }

    void set_targets(const std::vector<std::string>& targets) {
        Json body = Json::object();
        body["targets"] = targets;
        const Request request{"set_ping_targets", std::move(body), nullptr};
        const auto answer = commands::set_ping_targets_command(m_app, request);
        EXPECT_TRUE(answer.ok) << answer.text;
    }

    void stop() { cancel_task_slot(m_state->ping_slot, m_state->task_notify); }

    // Runs started from now on keep the test's time instead of real time.
    TestPingClock& use_test_clock() {
        m_clock = std::make_shared<TestPingClock>(m_state);
        m_net->use_clock(m_clock);
        return *m_clock;
    }

    [[nodiscard]] std::vector<Event> events() const { return shell::parsed_events(m_app); }
    [[nodiscard]] std::vector<Json> updates_for(const std::string& target) const {
        return ping_updates_for(m_app, target);
    }
    [[nodiscard]] std::size_t done_count() const { return m_app.events_named(ping::done_event).size(); }
    bool wait_updates_for(const std::string& target, std::size_t count,
                          std::chrono::steady_clock::duration limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(ping_event_limit)) const {
        return wait_ping_updates(m_app, target, count, limit);
    }

    runtime::Runtime m_runtime{ping_test_workers};
    SlowUpdateShell m_app;
    std::shared_ptr<AppState> m_state = std::make_shared<AppState>(SecretKey{});
    std::shared_ptr<FakePingNet> m_net = std::make_shared<FakePingNet>();
    std::shared_ptr<TestPingClock> m_clock;
    std::size_t m_started_runs = 0;
};


}  // namespace quorvel::testing
