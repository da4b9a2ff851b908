// The traffic monitor on the scanner's own eth0 (a veth of the bed) while a
// known volume of UDP leaves it: the kernel's real counters, read from
// /sys/class/net of the scanner's namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "net/lan.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "services/traffic/traffic.hpp"
#include "state/task_slot.hpp"
#include "support/fake_shell.hpp"
#include "support/waiting.hpp"

using namespace quorvel::traffic;

namespace quorvel {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

constexpr std::size_t datagrams = 400;
constexpr std::size_t payload_bytes = 1000;
// What each datagram adds to eth0's transmit counter: payload, UDP and IPv4
// headers, Ethernet header.
constexpr std::uint64_t frame_bytes = payload_bytes + 8 + 20 + 14;
// Other frames the scanner sends meanwhile (neighbour probes and the like).
constexpr std::uint64_t chatter_bytes = 20'000;
constexpr std::uint16_t discard_port = 9;

SecretKey test_key() {
    SecretKey key{};
    key.fill(4);
    return key;
}

TEST(TrafficLanTest, AKnownVolumeOnEth0ShowsInTheRates) {
    runtime::Runtime runtime{2};
    shell::FakeAppHandle app;
    auto state = std::make_shared<AppState>(test_key());
    app.states().manage(state);
    const auto generation = try_start(state->traffic_slot, state->task_notify, "busy");
    ASSERT_TRUE(generation);
    runtime::spawn(runtime.executor(),
                   run_traffic_monitor(app, state, *generation, "eth0", 1,
                                       TrafficMonitorOptions{.stats = std::make_shared<SysfsInterfaceStats>()}));
    ASSERT_TRUE(app.wait_for_events(traffic_update_event, 1, 5000ms));

    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::v4());
    const asio::ip::udp::endpoint web(asio::ip::make_address(std::string(lan::web)), discard_port);
    const std::vector<char> payload(payload_bytes, 'q');
    for (std::size_t i = 0; i < datagrams; ++i) socket.send_to(asio::buffer(payload), web);
    // Two more samples: the one the volume fell into, and one past it.
    ASSERT_TRUE(app.wait_for_events(traffic_update_event, 4, 6000ms));
    cancel_task_slot(state->traffic_slot, state->task_notify);
    ASSERT_TRUE(app.wait_for_events(traffic_done_event, 1, 5000ms));

    std::vector<Json> updates;
    for (const auto& e : app.events_named(traffic_update_event)) updates.push_back(Json::parse(e.payload_json));
    ASSERT_GE(updates.size(), 4U);
    std::uint64_t sent = 0;
    for (std::size_t i = 1; i < updates.size(); ++i) {
        EXPECT_EQ(updates[i]["interface"], "eth0");
        // With a 1 s interval each rate is the counter's growth itself.
        EXPECT_EQ(updates[i]["txTotal"].get<std::uint64_t>() - updates[i - 1]["txTotal"].get<std::uint64_t>(),
                  updates[i]["txBytesPerSec"].get<std::uint64_t>());
        sent += updates[i]["txBytesPerSec"].get<std::uint64_t>();
    }
    EXPECT_GE(sent, datagrams * frame_bytes);
    EXPECT_LE(sent, datagrams * frame_bytes + chatter_bytes);
    EXPECT_EQ(state->traffic_rate.load(), updates.back()["rxBytesPerSec"].get<std::uint64_t>() +
                                               updates.back()["txBytesPerSec"].get<std::uint64_t>());
    EXPECT_EQ(app.events().back().name, traffic_done_event);
}

}  // namespace
}  // namespace quorvel
