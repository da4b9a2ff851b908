// Many connects at once through one batch, against ports on 127.0.0.1 that
// accept, refuse or stay silent. Nothing here leaves loopback.
#include "services/network/connect_batch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/spawn.hpp"
#include "support/loopback.hpp"
#include "support/waiting.hpp"

namespace quorvel::network {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = ConnectOutcome::Kind;
using Ended = ConnectBatch::Ended;

constexpr std::size_t test_workers = 4;
constexpr auto short_timeout = 300ms;  // long enough for a loopback answer
constexpr auto hang = 20s;             // a timeout that only an abort cuts short

asio::ip::tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::address_v4::loopback(), port}; }

std::size_t open_descriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{}));
}

std::map<std::uint16_t, Kind> kinds_by_port(const std::vector<Ended>& ended) {
    std::map<std::uint16_t, Kind> kinds;
    for (const auto& one : ended) kinds[one.port] = one.kind;
    return kinds;
}

runtime::Semaphore::Permit permit_of(runtime::Semaphore& permits) {
    auto permit = permits.try_acquire();
    EXPECT_TRUE(permit);
    return std::move(*permit);
}

// What a draining owner saw when its drain ended.
struct DrainEnd {
    bool aborted = false;
    std::size_t pending = 0;
    std::vector<Ended> ended;
};

// Starts a connect to each of `ports`, tells `started`, then drains.
asio::awaitable<void> connect_and_drain(std::vector<std::uint16_t> ports, Clock::duration timeout,
                                        std::shared_ptr<runtime::Semaphore> permits,
                                        runtime::OneshotSender<bool> started, runtime::OneshotSender<DrainEnd> out) {
    ConnectBatch batch(co_await asio::this_coro::executor);
    for (const auto port : ports) batch.start(loopback(port), timeout, permit_of(*permits));
    started.send(true);
    DrainEnd end;
    try {
        co_await batch.drain();
    } catch (const boost::system::system_error& error) {
        end.aborted = error.code() == asio::error::operation_aborted;
    }
    end.pending = batch.pending();
    end.ended = batch.take_ended();
    out.send(std::move(end));
}

class ConnectBatchTest : public ::testing::Test {
protected:
    struct Run {
        runtime::OneshotReceiver<bool> started;
        runtime::OneshotReceiver<DrainEnd> ended;
    };

    Run run(std::vector<std::uint16_t> ports, Clock::duration timeout, asio::cancellation_slot slot = {}) {
        auto [started, started_rx] = runtime::make_oneshot<bool>();
        auto [out, out_rx] = runtime::make_oneshot<DrainEnd>();
        auto task = connect_and_drain(std::move(ports), timeout, permits, std::move(started), std::move(out));
        if (slot.is_connected()) {
            runtime::spawn(rt.executor(), std::move(task), slot);
        } else {
            runtime::spawn(rt.executor(), std::move(task));
        }
        return Run{std::move(started_rx), std::move(out_rx)};
    }

    std::shared_ptr<runtime::Semaphore> permits = std::make_shared<runtime::Semaphore>(8);
    runtime::Runtime rt{test_workers};
    // Makes the runtime's table (and its readiness set) before any test
    // counts descriptors.
    ConnectBatch warm{rt.executor()};
};

TEST_F(ConnectBatchTest, TellsAcceptedRefusedAndSilentPortsApartAndGivesEveryPermitBack) {
    testing::LoopbackSocket listening;
    const auto open = listening.bind_loopback();
    listening.listen();
    testing::LoopbackSocket bound;  // never listening: refused
    const auto closed = bound.bind_loopback();
    testing::SilentPort silent;
    const auto descriptors_before = open_descriptors();

    auto connects = run({closed, open, silent.port()}, short_timeout);
    const auto end = testing::await_result(connects.ended);

    EXPECT_FALSE(end.aborted);
    EXPECT_EQ(end.pending, 0U);
    ASSERT_EQ(end.ended.size(), 3U);
    // The silent one fails by its deadline, after the others.
    EXPECT_EQ(kinds_by_port(end.ended),
              (std::map<std::uint16_t, Kind>{
                  {open, Kind::Connected}, {closed, Kind::Refused}, {silent.port(), Kind::Failed}}));
    EXPECT_EQ(end.ended.back().port, silent.port());
    EXPECT_EQ(permits->available(), 8U);
    EXPECT_EQ(open_descriptors(), descriptors_before);  // every socket closed
}

// A connect not answered at once waits in the readiness set; its answer,
// coming a handshake retry later, still ends it as accepted.
TEST_F(ConnectBatchTest, AnAnswerThatComesLaterIsSeen) {
    testing::SilentPort silent;
    auto connects = run({silent.port()}, hang);
    testing::await_result(connects.started);
    ASSERT_TRUE(silent.accept_one());  // room for the retried handshake
    const auto end = testing::await_result(connects.ended, hang);
    ASSERT_EQ(end.ended.size(), 1U);
    EXPECT_EQ(end.ended[0].kind, Kind::Connected);
    EXPECT_EQ(permits->available(), 8U);
}

// A connect with a near deadline started after one with a far deadline ends
// by its own, not by the other's.
TEST_F(ConnectBatchTest, AnEarlierDeadlineAfterALaterOneStillEndsItsConnect) {
    testing::SilentPort silent;
    std::optional<ConnectBatch> batch(std::in_place, rt.executor());
    batch->start(loopback(silent.port()), hang, permit_of(*permits));
    batch->start(loopback(silent.port()), short_timeout, permit_of(*permits));
    ASSERT_TRUE(testing::eventually([&] { return batch->pending() == 1; }));
    const auto ended = batch->take_ended();
    ASSERT_EQ(ended.size(), 1U);
    EXPECT_EQ(ended[0].kind, Kind::Failed);
    EXPECT_EQ(permits->available(), 7U);  // the far one still holds its permit
    batch.reset();
    EXPECT_EQ(permits->available(), 8U);
}

TEST_F(ConnectBatchTest, AnAbortOrTheBatchGoingEndsEveryConnectAtOnceWithNoOutcome) {
    enum class End { Abort, Drop };
    for (const auto how : {End::Abort, End::Drop}) {
        SCOPED_TRACE(how == End::Abort ? "abort" : "drop");
        testing::SilentPort silent;
        const auto descriptors_before = open_descriptors();
        std::optional<ConnectBatch> batch(std::in_place, rt.executor());
        for (int i = 0; i < 3; ++i) batch->start(loopback(silent.port()), hang, permit_of(*permits));
        EXPECT_EQ(batch->pending(), 3U);
        EXPECT_EQ(permits->available(), 5U);
        if (how == End::Abort) {
            batch->abort();
            EXPECT_EQ(batch->pending(), 0U);
            EXPECT_TRUE(batch->take_ended().empty());
            // Nothing left to wait for.
            testing::run_task(rt,
                              [](ConnectBatch& drained) -> asio::awaitable<void> { co_await drained.drain(); }(*batch));
        }
        batch.reset();
        EXPECT_EQ(permits->available(), 8U);
        EXPECT_EQ(open_descriptors(), descriptors_before);
    }
}

TEST_F(ConnectBatchTest, ACancelledDrainAbortsWhatIsUnderWayAndEndsAborted) {
    testing::SilentPort silent;
    asio::cancellation_signal cancel;
    auto connects = run({silent.port(), silent.port()}, hang, cancel.slot());
    testing::await_result(connects.started);
    cancel.emit(asio::cancellation_type::terminal);
    const auto end = testing::await_result(connects.ended);
    EXPECT_TRUE(end.aborted);
    EXPECT_EQ(end.pending, 0U);
    EXPECT_TRUE(end.ended.empty());
    EXPECT_EQ(permits->available(), 8U);
}

}  // namespace
}  // namespace quorvel::network
