// The port scan of several hosts at once over the test LAN, through the real
// network: open, reset, dropped and unanswered ports, every host's scan
// sharing one connection semaphore as a scan's do.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/decode.hpp"
#include "base/record.hpp"
#include "net/lan.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/spawn.hpp"
#include "services/probe/portscan.hpp"
#include "services/secret/secret.hpp"
#include "state/app_state.hpp"
#include "state/task_slot.hpp"
#include "support/fake_shell.hpp"
#include "support/waiting.hpp"

using namespace quorvel::probe;

namespace quorvel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::size_t test_workers = 2;
constexpr std::size_t permits = 16;
constexpr auto attempt_timeout = 400ms;
constexpr auto scan_limit = 60s;  // all hosts; far more than the timeouts need

asio::awaitable<void> scan_then_report(shell::AppHandle& app, std::string address, std::vector<std::uint16_t> ports,
                                       std::shared_ptr<AppState> state, std::shared_ptr<runtime::Semaphore> connections,
                                       std::shared_ptr<LiveHosts> live, std::uint64_t generation,
                                       runtime::OneshotSender<bool> done) {
    auto scan =
        scan_host_ports(app, std::move(address), std::move(ports), "probe-lan", attempt_timeout, std::move(state),
                        std::move(connections), std::move(live), generation, PortConnector::real_network());
    co_await std::move(scan);
    done.send(true);
}

std::vector<std::uint16_t> port_range(std::uint16_t first, std::uint16_t last) {
    std::vector<std::uint16_t> ports;
    for (auto port = first; port <= last; ++port) ports.push_back(port);
    return ports;
}

TEST(PortScanLanTest, EveryHostGetsExactlyItsOpenPorts) {
    struct Host {
        std::string_view address;
        std::vector<std::uint16_t> ports;
        std::vector<std::uint16_t> open;
    };
    const std::vector<Host> hosts = {
        {lan::web, port_range(1, 1024), {22, 80, 443}},
        {lan::quiet, {22, 80, 443, 8080}, {22}},  // 80 and 443 reset
        {lan::dropper, {22, 80, 443}, {}},        // every SYN dropped
        {lan::absent, {22, 80}, {}},              // nobody answers the address
        {lan::printer, port_range(8000, 8100), {8080}},
    };

    shell::FakeAppHandle app;
    auto state = std::make_shared<AppState>(SecretKey{});
    auto claimed = try_start(state->probe_slot, state->task_notify, "busy");
    ASSERT_TRUE(claimed);
    auto live = std::make_shared<LiveHosts>();
    auto connections = std::make_shared<runtime::Semaphore>(permits);
    std::vector<runtime::OneshotReceiver<bool>> finished;
    {
        runtime::Runtime rt{test_workers};
        for (const auto& host : hosts) {
            auto [done, result] = runtime::make_oneshot<bool>();
            runtime::spawn(rt.executor(), scan_then_report(app, std::string(host.address), host.ports, state,
                                                           connections, live, *claimed, std::move(done)));
            finished.push_back(std::move(result));
        }
        for (auto& result : finished) EXPECT_TRUE(testing::await_result(result, scan_limit));
    }

    std::map<std::string, std::vector<std::uint16_t>> reported;
    for (const auto& event : parsed_events_named(app, probe_ports_event)) {
        auto open = decode_value<std::vector<OpenPort>>(event.payload.at("openPorts"));
        ASSERT_TRUE(open) << event.payload.dump();
        auto& ports = reported[event.payload.at("ip").get<std::string>()];
        for (const auto& port : *open) {
            EXPECT_EQ(port.state, "open");
            ports.push_back(port.port);
        }
    }
    ASSERT_EQ(reported.size(), hosts.size()) << "one event a host";
    for (const auto& host : hosts) {
        EXPECT_EQ(reported[std::string(host.address)], host.open) << host.address;
    }
    EXPECT_EQ(connections->available(), permits);
}

}  // namespace
}  // namespace quorvel
