#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/channel.hpp"

namespace quorvel::runtime {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto short_wait = 20ms;
constexpr auto hang_limit = 5s;

Clock::time_point soon() { return Clock::now() + short_wait; }

TEST(Channel, RecvUntilTellsTimeoutFromClosed) {
    auto [tx, rx] = make_channel<int>();

    EXPECT_EQ(rx.recv_until(soon()).status, RecvStatus::Timeout) << "a sender remains, so nothing yet is a timeout";

    ASSERT_TRUE(tx.send(7));
    {
        const auto moved = std::move(tx);  // the last sender goes after one queued value
    }
    const auto queued = rx.recv_until(soon());
    ASSERT_EQ(queued.status, RecvStatus::Received);
    EXPECT_EQ(queued.value, 7) << "values sent before the close are still delivered";

    const auto closed = rx.recv_until(soon());
    EXPECT_EQ(closed.status, RecvStatus::Closed);
    EXPECT_FALSE(closed.value.has_value());
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, StaysOpenWhileAnyCopyOfTheSenderLives) {
    auto [tx, rx] = make_channel<int>();
    std::optional<Sender<int>> copy(tx);
    { const auto moved = std::move(tx); }
    EXPECT_EQ(rx.recv_until(soon()).status, RecvStatus::Timeout);
    copy.reset();
    EXPECT_EQ(rx.recv_until(soon()).status, RecvStatus::Closed);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = make_channel<std::string>();
    EXPECT_TRUE(tx.send("kept"));
    { const auto dropped = std::move(rx); }
    EXPECT_FALSE(tx.send("lost"));
}

TEST(Channel, ManyProducerThreadsDeliverEveryValueThenClose) {
    constexpr int producers = 4;
    constexpr int per_producer = 200;
    auto [tx, rx] = make_channel<int>();
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([sender = tx, p]() mutable {
            for (int i = 0; i < per_producer; ++i) sender.send(p * per_producer + i);
        });
    }
    {
        const auto moved = std::move(tx);  // only the producers' copies remain
    }
    std::set<int> seen;
    for (;;) {
        auto next = rx.recv_until(Clock::now() + hang_limit);
        ASSERT_NE(next.status, RecvStatus::Timeout);
        if (next.status == RecvStatus::Closed) break;
        seen.insert(*next.value);
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(producers * per_producer));
}

TEST(Channel, RecvBlocksUntilAValueArrives) {
    auto [tx, rx] = make_channel<int>();
    std::thread later([sender = std::move(tx)]() mutable {
        std::this_thread::sleep_for(short_wait);
        sender.send(42);
    });
    EXPECT_EQ(rx.recv(), 42);
    later.join();
}

TEST(Oneshot, DeliversTheValueOnce) {
    auto [tx, rx] = make_oneshot<int>();
    std::thread sending([sender = std::move(tx)]() mutable { EXPECT_TRUE(sender.send(5)); });
    const auto got = rx.recv_until(Clock::now() + hang_limit);
    sending.join();
    ASSERT_EQ(got.status, RecvStatus::Received);
    EXPECT_EQ(got.value, 5);
    EXPECT_EQ(rx.recv_until(soon()).status, RecvStatus::Closed) << "a spent sender sends nothing more";
}

TEST(Oneshot, TimeoutWhileTheSenderLivesClosedOnceItGoes) {
    auto [tx, rx] = make_oneshot<int>();
    EXPECT_EQ(rx.recv_until(soon()).status, RecvStatus::Timeout);
    { const auto dropped = std::move(tx); }
    EXPECT_EQ(rx.recv_until(soon()).status, RecvStatus::Closed);
}

TEST(Oneshot, SendFailsWhenTheReceiverIsGone) {
    auto [tx, rx] = make_oneshot<int>();
    { const auto dropped = std::move(rx); }
    EXPECT_FALSE(tx.send(1));
}

TEST(Oneshot, DroppedQueuedSenderClosesItsReceiver) {
    // A flush request carries the acknowledgement sender through a channel;
    // if the request is dropped unread, the one waiting for the ack must not
    // wait out its whole deadline.
    auto [ack_tx, ack_rx] = make_oneshot<int>();
    {
        auto [tx, rx] = make_channel<OneshotSender<int>>();
        ASSERT_TRUE(tx.send(std::move(ack_tx)));
    }
    const auto start = Clock::now();
    EXPECT_EQ(ack_rx.recv_until(Clock::now() + hang_limit).status, RecvStatus::Closed);
    EXPECT_LT(Clock::now() - start, 1s);
}

}  // namespace
}  // namespace quorvel::runtime
