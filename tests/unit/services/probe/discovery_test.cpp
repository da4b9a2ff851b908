// The liveness race runs against fake probes (timers on the task's strand),
// so nothing here touches a network.
#include "services/probe/discovery.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "services/network/dns_message.hpp"
#include "support/waiting.hpp"

using namespace quorvel::probe;

namespace quorvel {
namespace {

using quorvel::testing::run_task;

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using Kind = network::ConnectOutcome::Kind;

constexpr std::size_t test_workers = 2;
constexpr auto never = 1h;         // a probe that waits for its timeout
constexpr auto quick = 10ms;       // a probe that answers at once
constexpr auto race_timeout = 2s;  // long enough that a test never reaches it by accident
constexpr auto dead_timeout = 200ms;
constexpr auto sanitizer_slack = 250ms;

// ---------------------------------------------------------------- fakes

struct Behaviour {
    Clock::duration delay = never;
    Kind outcome = Kind::Failed;  // for the echo: Connected means "a reply came"
};

// Answers after its delay, or gives up at the probe's timeout as the real
// primitives do. A cancelled wait is counted and ends the probe as a real
// cancelled operation ends: with operation_aborted.
struct FakeNet {
    Behaviour echo;
    std::map<std::uint16_t, Behaviour> ports;
    std::atomic<int> echo_calls{0};
    std::atomic<int> connect_calls{0};
    std::atomic<int> cancelled{0};
    std::mutex mutex;
    std::vector<std::uint16_t> ports_asked;  // under `mutex`
    std::vector<Clock::duration> timeouts;   // under `mutex`

    asio::awaitable<Kind> wait(Behaviour behaviour, Clock::duration timeout) {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(std::min(behaviour.delay, timeout));
        const auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec) {
            ++cancelled;
            throw boost::system::system_error(ec);
        }
        co_return behaviour.delay < timeout ? behaviour.outcome : Kind::Failed;
    }

    LivenessProbes probes() {
        LivenessProbes probes;
        probes.echo = [this](std::string, Clock::duration timeout) -> asio::awaitable<bool> {
            ++echo_calls;
            {
                const std::scoped_lock lock(mutex);
                timeouts.push_back(timeout);
            }
            const auto kind = co_await wait(echo, timeout);
            co_return kind == Kind::Connected;
        };
        probes.connect = [this](std::string, std::uint16_t port,
                                Clock::duration timeout) -> asio::awaitable<network::ConnectOutcome> {
            ++connect_calls;
            {
                const std::scoped_lock lock(mutex);
                ports_asked.push_back(port);
                timeouts.push_back(timeout);
            }
            const auto kind = co_await wait(ports[port], timeout);
            co_return network::ConnectOutcome{kind, 0.0};
        };
        return probes;
    }
};

SecretKey zero_key() { return SecretKey{}; }

class LivenessTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = try_start(m_state.probe_slot, m_state.task_notify, "busy");
        ASSERT_TRUE(started.ok());
        m_generation = *started;
    }

    std::optional<AliveResult> check(FakeNet& net, runtime::Semaphore& semaphore, bool icmp_only,
                                     Clock::duration timeout = race_timeout) {
        const auto probes = net.probes();
        return run_task(m_runtime, check_alive("192.0.2.7", timeout, m_state, m_generation, semaphore, icmp_only, probes));
    }

    runtime::Runtime m_runtime{test_workers};
    AppState m_state{zero_key()};
    std::uint64_t m_generation = 0;
};

// ---------------------------------------------------------------- the race

struct RaceRow {
    const char* name;
    Behaviour echo;
    Behaviour https;
    Behaviour http;
    bool alive;
    int cancelled;  // probes cut short by the winner
};

TEST_F(LivenessTest, RaceTakesTheFirstSignOfLife) {
    const std::vector<RaceRow> rows = {
        {"echo first", {quick, Kind::Connected}, {never, Kind::Failed}, {never, Kind::Failed}, true, 2},
        {"443 connects first", {never, Kind::Failed}, {quick, Kind::Connected}, {never, Kind::Failed}, true, 2},
        {"80 connects first", {never, Kind::Failed}, {never, Kind::Failed}, {quick, Kind::Connected}, true, 2},
        // Resets only, ICMP blocked: the host still answered.
        {"refused counts", {never, Kind::Failed}, {quick, Kind::Refused}, {never, Kind::Failed}, true, 2},
        // A quick "no" must not end the race; a later yes still wins.
        {"no then yes", {1ms, Kind::Failed}, {2ms, Kind::Failed}, {50ms, Kind::Connected}, true, 0},
        // Answers ICMP, 443 and 80 closed: alive whichever comes first.
        {"echo and resets", {quick, Kind::Connected}, {quick, Kind::Refused}, {quick, Kind::Refused}, true, -1},
        {"all fail", {1ms, Kind::Failed}, {2ms, Kind::Failed}, {3ms, Kind::Failed}, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeNet net;
        net.echo = row.echo;
        net.ports[443] = row.https;
        net.ports[80] = row.http;
        runtime::Semaphore semaphore(3);
        const auto start = Clock::now();
        const auto result = check(net, semaphore, false);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, (AliveResult{"192.0.2.7", row.alive}));
        EXPECT_LT(Clock::now() - start, race_timeout);  // never waited for a loser's timeout
        if (row.cancelled >= 0) {
            EXPECT_EQ(net.cancelled.load(), row.cancelled);
        }
        EXPECT_EQ(net.echo_calls.load(), 1);
        std::vector<std::uint16_t> asked;
        {
            const std::scoped_lock lock(net.mutex);
            asked = net.ports_asked;
        }
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(asked, (std::vector<std::uint16_t>{80, 443}));
        EXPECT_EQ(semaphore.available(), 3U);
    }
}

TEST_F(LivenessTest, DeadHostCostsOneTimeoutNotThree) {
    FakeNet net;  // every probe waits for its timeout
    runtime::Semaphore semaphore(3);
    const auto start = Clock::now();
    const auto result = check(net, semaphore, false, dead_timeout);
    const auto elapsed = Clock::now() - start;
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->alive);
    EXPECT_GE(elapsed, dead_timeout);
    EXPECT_LT(elapsed, 2 * dead_timeout + sanitizer_slack);  // side by side, not one after the other
    const std::scoped_lock lock(net.mutex);
    EXPECT_EQ(net.timeouts, (std::vector<Clock::duration>(3, dead_timeout)));
    EXPECT_EQ(semaphore.available(), 3U);
}

TEST_F(LivenessTest, EachProbeHoldsAPermitAndWaitersAreDroppedByTheWinner) {
    // One permit: the echo takes it first and answers; the two connects are
    // still queued for the permit, and leave the queue without connecting.
    FakeNet net;
    net.echo = {quick, Kind::Connected};
    net.ports[443] = {quick, Kind::Connected};
    net.ports[80] = {quick, Kind::Connected};
    runtime::Semaphore semaphore(1);
    const auto result = check(net, semaphore, false);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->alive);
    EXPECT_EQ(net.connect_calls.load(), 0);
    EXPECT_EQ(semaphore.available(), 1U);
    EXPECT_EQ(semaphore.waiting(), 0U);
}

TEST_F(LivenessTest, ConnectWaitsForThePermitTheEchoHolds) {
    FakeNet net;  // the echo holds the one permit until its timeout
    net.ports[443] = {0ms, Kind::Connected};
    runtime::Semaphore semaphore(1);
    const auto start = Clock::now();
    const auto result = check(net, semaphore, false, dead_timeout);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->alive);
    EXPECT_GE(Clock::now() - start, dead_timeout);
}

TEST_F(LivenessTest, IcmpOnlyIgnoresTcp) {
    struct Row {
        const char* name;
        Behaviour echo;
        bool alive;
    };
    const std::vector<Row> rows = {
        {"echo reply", {quick, Kind::Connected}, true},
        {"no echo, TCP would answer", {dead_timeout, Kind::Failed}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeNet net;
        net.echo = row.echo;
        net.ports[443] = {0ms, Kind::Connected};
        net.ports[80] = {0ms, Kind::Refused};
        runtime::Semaphore semaphore(2);
        const auto result = check(net, semaphore, true, dead_timeout);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, (AliveResult{"192.0.2.7", row.alive}));
        EXPECT_EQ(net.connect_calls.load(), 0);
        EXPECT_EQ(semaphore.available(), 2U);
    }
}

TEST_F(LivenessTest, StoppedScanGivesNoneWithoutAProbe) {
    cancel_task_slot(m_state.probe_slot, m_state.task_notify);
    for (const bool icmp_only : {false, true}) {
        FakeNet net;
        net.echo = {0ms, Kind::Connected};
        runtime::Semaphore semaphore(3);
        EXPECT_EQ(check(net, semaphore, icmp_only), std::nullopt);
        EXPECT_EQ(net.echo_calls.load() + net.connect_calls.load(), 0);
    }
}

TEST_F(LivenessTest, IcmpOnlyRechecksTheSlotAfterThePermitWait) {
    FakeNet net;
    net.echo = {0ms, Kind::Connected};
    runtime::Semaphore semaphore(1);
    auto held = semaphore.try_acquire();
    ASSERT_TRUE(held.has_value());
    const auto probes = net.probes();
    auto [report, result] = runtime::make_oneshot<std::optional<AliveResult>>();
    runtime::spawn(
        m_runtime.executor(),
        [](AppState& state, std::uint64_t generation, runtime::Semaphore& permits, const LivenessProbes& fakes,
           runtime::OneshotSender<std::optional<AliveResult>> out) -> asio::awaitable<void> {
            out.send(co_await check_alive("192.0.2.7", race_timeout, state, generation, permits, true, fakes));
        }(m_state, m_generation, semaphore, probes, std::move(report)));
    ASSERT_TRUE(testing::eventually([&] { return semaphore.waiting() == 1; }));
    cancel_task_slot(m_state.probe_slot, m_state.task_notify);
    held->release();
    EXPECT_EQ(testing::await_result(result), std::nullopt);
    EXPECT_EQ(net.echo_calls.load(), 0);
}

TEST_F(LivenessTest, AbortingTheTaskCancelsEveryProbeAndReturnsThePermits) {
    FakeNet net;  // nothing ever answers before the 2 s timeout
    runtime::Semaphore semaphore(3);
    const auto probes = net.probes();
    asio::cancellation_signal abort;
    std::atomic<bool> finished{false};
    runtime::spawn(
        m_runtime.executor(),
        [](AppState& state, std::uint64_t generation, runtime::Semaphore& permits, const LivenessProbes& fakes,
           std::atomic<bool>& done) -> asio::awaitable<void> {
            (void)co_await check_alive("192.0.2.7", race_timeout, state, generation, permits, false, fakes);
            done = true;  // not reached: the abort ends the task inside the race
        }(m_state, m_generation, semaphore, probes, finished),
        abort.slot());
    ASSERT_TRUE(testing::eventually([&] { return net.echo_calls + net.connect_calls == 3; }));
    abort.emit(asio::cancellation_type::terminal);
    EXPECT_TRUE(testing::eventually([&] { return net.cancelled == 3 && semaphore.available() == 3; }, 1s));
    EXPECT_FALSE(finished.load());
}

TEST_F(LivenessTest, TcpAliveCountsConnectAndRefusal) {
    const std::vector<std::pair<Kind, bool>> rows = {
        {Kind::Connected, true},
        {Kind::Refused, true},  // a reset: the host is there
        {Kind::Failed, false},
    };
    for (const auto& [kind, alive] : rows) {
        FakeNet net;
        net.ports[8080] = {0ms, kind};
        runtime::Semaphore semaphore(1);
        const auto probes = net.probes();
        EXPECT_EQ(run_task(m_runtime, tcp_alive(probes, semaphore, "192.0.2.7", 8080, dead_timeout)), alive);
        EXPECT_EQ(semaphore.available(), 1U);
        const std::scoped_lock lock(net.mutex);
        EXPECT_EQ(net.ports_asked, (std::vector<std::uint16_t>{8080}));
        EXPECT_EQ(net.timeouts, (std::vector<Clock::duration>{dead_timeout}));
    }
}

}  // namespace
}  // namespace quorvel
