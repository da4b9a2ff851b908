// The persistence thread's timing, against a scripted clock: requests arrive
// at given instants and the writes are recorded at the instants they happen.
#include "state/session_saver.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.hpp"
#include "state/session.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using runtime::RecvResult;
using runtime::RecvStatus;
using std::chrono::milliseconds;

enum class Action { Plain, Flush, Close };

struct Step {
    milliseconds at;
    Action action;
};

// Plays a script of requests against the loop. A wait delivers the next
// scripted request if it comes by the deadline (moving the time to it), or
// moves the time to the deadline. Once the script is spent, a wait without a
// deadline closes the channel: nothing would ever come.
class ScriptedClock final : public SaverClock {
public:
    ScriptedClock(runtime::Sender<SaveRequest> sender, std::vector<Step> script)
        : m_sender(std::move(sender)), m_script(std::move(script)) {}

    [[nodiscard]] time_point now() override { return time_point{} + m_now; }

    RecvResult<SaveRequest> receive(runtime::Receiver<SaveRequest>& requests,
                                    std::optional<time_point> deadline) override {
        for (;;) {
            // Whatever is queued already (or the closed channel) comes first;
            // a deadline in the past makes this a poll.
            auto queued = requests.recv_until(std::chrono::steady_clock::time_point{});
            if (queued.status != RecvStatus::Timeout) return queued;

            const bool spent = m_next == m_script.size();
            if (deadline && (spent || time_point{} + m_script[m_next].at > *deadline)) {
                m_now = std::max(m_now, std::chrono::duration_cast<milliseconds>(*deadline - time_point{}));
                return {RecvStatus::Timeout, std::nullopt};
            }
            if (spent) {
                m_sender.reset();
                continue;
            }
            const Step step = m_script[m_next++];
            m_now = std::max(m_now, step.at);
            deliver(step.action);
        }
    }

    void advance(milliseconds by) { m_now += by; }
    [[nodiscard]] milliseconds elapsed() const { return m_now; }

    /// One receiver per scripted flush, in script order.
    std::vector<runtime::OneshotReceiver<SaveAck>> acks;

private:
    void deliver(Action action) {
        if (action == Action::Close) {
            m_sender.reset();
            return;
        }
        if (!m_sender) return;
        if (action == Action::Plain) {
            m_sender->send(SaveRequest::plain());
            return;
        }
        auto [ack_tx, ack_rx] = runtime::make_oneshot<SaveAck>();
        acks.push_back(std::move(ack_rx));
        m_sender->send(SaveRequest::flush(std::move(ack_tx)));
    }

    std::optional<runtime::Sender<SaveRequest>> m_sender;
    std::vector<Step> m_script;
    std::size_t m_next = 0;
    milliseconds m_now{0};
};

struct SaverRun {
    std::vector<milliseconds> writes;
    std::size_t acks_received = 0;
    std::size_t flushes = 0;
};

// Runs the loop over `script`; each write takes `write_time` of clock time.
SaverRun run_script(std::vector<Step> script, milliseconds write_time = 0ms) {
    auto [sender, receiver] = runtime::make_channel<SaveRequest>();
    ScriptedClock clock(std::move(sender), std::move(script));
    SaverRun run;
    const SessionWriter write = [&]() -> Result<void> {
        run.writes.push_back(clock.elapsed());
        clock.advance(write_time);
        return make_error("disk full");  // a failing writer must not change the timing
    };
    session_saver_loop(std::move(receiver), write, clock);
    run.flushes = clock.acks.size();
    for (auto& ack : clock.acks) {
        if (ack.recv_until(std::chrono::steady_clock::time_point{}).status == RecvStatus::Received) ++run.acks_received;
    }
    return run;
}

std::vector<Step> every(milliseconds from, milliseconds step, milliseconds until) {
    std::vector<Step> script;
    for (milliseconds at = from; at <= until; at += step) script.push_back({at, Action::Plain});
    return script;
}

struct TimingCase {
    const char* name;
    std::vector<Step> script;
    milliseconds write_time;
    std::vector<milliseconds> writes;
};

TEST(SessionSaver, WritesOnTheRightInstants) {
    using enum Action;
    const std::vector<TimingCase> cases = {
        {"one request", {{0ms, Plain}}, 0ms, {400ms}},
        {"ten requests within 100 ms: one write 400 ms after the first", every(0ms, 10ms, 90ms), 0ms, {400ms}},
        // A deadline that moved with each request would write once, at 1390.
        {"a steady stream is written once a window", every(0ms, 30ms, 990ms), 0ms, {400ms, 820ms, 1240ms}},
        {"a request after the window opens the next", {{0ms, Plain}, {500ms, Plain}}, 0ms, {400ms, 900ms}},
        {"a flush alone writes at once", {{50ms, Flush}}, 0ms, {50ms}},
        {"a flush inside a window writes once and ends it", {{0ms, Plain}, {100ms, Flush}}, 0ms, {100ms}},
        {"after a flush a plain request opens a new window",
         {{0ms, Plain}, {100ms, Flush}, {200ms, Plain}},
         0ms,
         {100ms, 600ms}},
        {"two flushes write twice", {{0ms, Flush}, {10ms, Flush}}, 0ms, {0ms, 10ms}},
        {"closing the channel writes the pending save", {{0ms, Plain}, {100ms, Close}}, 0ms, {100ms}},
        {"closing with nothing pending writes nothing", {{0ms, Close}}, 0ms, {}},
        // The request made during the write (400..450) waits and opens the
        // next window when the write is done.
        {"a request during a write opens the next window", {{0ms, Plain}, {420ms, Plain}}, 50ms, {400ms, 850ms}},
    };
    for (const auto& row : cases) {
        const SaverRun run = run_script(row.script, row.write_time);
        EXPECT_EQ(run.writes, row.writes) << row.name;
        EXPECT_EQ(run.acks_received, run.flushes) << row.name;
    }
}

TEST(SessionSaver, AcknowledgesAFlushOnlyAfterItsWrite) {
    auto [sender, receiver] = runtime::make_channel<SaveRequest>();
    ScriptedClock clock(std::move(sender), {{0ms, Action::Plain}, {100ms, Action::Flush}});
    std::vector<RecvStatus> ack_at_write;
    const SessionWriter write = [&]() -> Result<void> {
        ack_at_write.push_back(clock.acks.at(0).recv_until(std::chrono::steady_clock::time_point{}).status);
        return {};
    };
    session_saver_loop(std::move(receiver), write, clock);
    EXPECT_EQ(ack_at_write, std::vector<RecvStatus>{RecvStatus::Timeout});
    EXPECT_EQ(clock.acks.at(0).recv_until(std::chrono::steady_clock::time_point{}).status, RecvStatus::Received);
}

TEST(SessionSaver, AFlusherThatStoppedWaitingIsNoProblem) {
    auto [sender, receiver] = runtime::make_channel<SaveRequest>();
    {
        auto [ack_tx, ack_rx] = runtime::make_oneshot<SaveAck>();
        sender.send(SaveRequest::flush(std::move(ack_tx)));
    }  // the acknowledgement's receiver is gone
    sender.send(SaveRequest::flush(runtime::make_oneshot<SaveAck>().first));
    { auto dropped = std::move(sender); }
    int writes = 0;
    SteadySaverClock clock;
    session_saver_loop(
        std::move(receiver),
        [&]() -> Result<void> {
            ++writes;
            return {};
        },
        clock);
    EXPECT_EQ(writes, 2);
}

// The one test on real time: the steady clock's waits honour the debounce.
TEST(SessionSaver, SteadyClockWaitsOutTheWindow) {
    constexpr auto give_up = 5s;
    auto [sender, receiver] = runtime::make_channel<SaveRequest>();
    std::promise<std::chrono::steady_clock::time_point> written;
    auto written_at = written.get_future();
    bool first = true;
    std::thread loop([&, requests = std::move(receiver)]() mutable {
        SteadySaverClock clock;
        session_saver_loop(
            std::move(requests),
            [&]() -> Result<void> {
                if (std::exchange(first, false)) written.set_value(std::chrono::steady_clock::now());
                return {};
            },
            clock);
    });
    const auto sent_at = std::chrono::steady_clock::now();
    sender.send(SaveRequest::plain());
    sender.send(SaveRequest::plain());
    const bool ready = written_at.wait_for(give_up) == std::future_status::ready;
    { auto dropped = std::move(sender); }
    loop.join();
    ASSERT_TRUE(ready);
    EXPECT_GE(written_at.get() - sent_at, SESSION_SAVE_DEBOUNCE);
}

// ---------------------------------------------------------------- the thread

std::string read_text(const std::filesystem::path& file) {
    auto bytes = read_file_bytes(file);
    return bytes ? std::move(bytes).value() : "(unreadable: " + bytes.error() + ")";
}

bool thread_named(std::string_view name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) return true;
    }
    return false;
}

TEST(PersistenceThread, FlushWritesTheCurrentStateAndAcknowledges) {
    constexpr auto ack_timeout = 5s;
    const auto dir = std::filesystem::temp_directory_path() / ("quorvel-persist-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const auto file = dir / "data" / "session.json";

    auto state = std::make_shared<AppState>(SecretKey{});
    ASSERT_TRUE(start_persistence_thread(state, file));
    EXPECT_TRUE(thread_named(persist_thread_name));

    state->recent_ranges.replace({"10.1.0.0/16"});
    notify_state_changed(*state);  // pending, then covered by the flush
    auto [ack_tx, ack_rx] = runtime::make_oneshot<SaveAck>();
    ASSERT_TRUE(state->persist_tx.snapshot()->send(SaveRequest::flush(std::move(ack_tx))));
    ASSERT_EQ(ack_rx.recv_until(std::chrono::steady_clock::now() + ack_timeout).status, RecvStatus::Received);

    EXPECT_EQ(read_text(file), encode_session(snapshot_session(*state)));
    EXPECT_EQ(read_session_file(file).recent_ranges, std::vector<std::string>{"10.1.0.0/16"});

    // Taking the sender out ends the thread (it holds the state, not we).
    state->persist_tx.replace(std::nullopt);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvel
