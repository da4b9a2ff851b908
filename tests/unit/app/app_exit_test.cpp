#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ExitFlush, WithoutAPersistenceThreadReturnsAtOnce) {
    AppState state(SecretKey{});
    const auto start = Clock::now();
    flush_session_at_exit(state, 2s);
    EXPECT_LT(Clock::now() - start, 100ms);
}

TEST(ExitFlush, WaitsForTheAcknowledgement) {
    AppState state(SecretKey{});
    auto [tx, rx] = runtime::make_channel<SaveRequest>();
    state.persist_tx.replace(tx);
    bool saw_flush = false;
    std::thread writer([&, receiver = std::move(rx)]() mutable {
        auto request = receiver.recv();
        if (request && request->is_flush()) {
            saw_flush = true;
            std::this_thread::sleep_for(50ms);  // the write
            request->flush_ack->send(SaveAck{});
        }
    });
    const auto start = Clock::now();
    flush_session_at_exit(state, 2s);
    const auto waited = Clock::now() - start;
    writer.join();
    EXPECT_TRUE(saw_flush);
    EXPECT_GE(waited, 50ms);
    EXPECT_LT(waited, 1s);
}

TEST(ExitFlush, AHangingWriteDelaysTheExitOnlyUntilTheTimeout) {
    AppState state(SecretKey{});
    auto [tx, rx] = runtime::make_channel<SaveRequest>();
    state.persist_tx.replace(tx);
    // The receiver stays alive but never acknowledges, like a write stuck on
    // a dead file system.
    const auto start = Clock::now();
    flush_session_at_exit(state, 300ms);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 1s);
    auto pending = rx.recv();
    ASSERT_TRUE(pending.has_value());
    EXPECT_TRUE(pending->is_flush());
}

TEST(ExitFlush, AGoneWriterDoesNotDelayTheExit) {
    AppState state(SecretKey{});
    auto [tx, rx] = runtime::make_channel<SaveRequest>();
    state.persist_tx.replace(tx);
    { auto dropped = std::move(rx); }
    const auto start = Clock::now();
    flush_session_at_exit(state, 2s);
    EXPECT_LT(Clock::now() - start, 100ms);
}

}  // namespace
}  // namespace quorvel
