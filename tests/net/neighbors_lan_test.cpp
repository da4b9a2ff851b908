// The scanner's real neighbour table: entries made by hand in every state
// that matters, and one learned from traffic.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "net/lan.hpp"
#include "runtime/runtime.hpp"
#include "services/probe/neighbors.hpp"
#include "services/network/network.hpp"
#include "support/waiting.hpp"

namespace quorvel {
namespace {

namespace asio = boost::asio;
using quorvel::testing::run_task;
using namespace std::chrono_literals;

constexpr std::size_t test_workers = 2;
constexpr auto ping_timeout = 1s;

asio::ip::address address(std::string_view text) { return asio::ip::make_address(std::string(text)); }

std::optional<std::string> mac_of(const NeighborMap& table, std::string_view ip) {
    const auto found = table.find(address(ip));
    if (found == table.end()) return std::nullopt;
    return found->second;
}

// Whether the kernel lists `ip` with `mac` at all, whatever its state: the
// file shows stale entries too.
bool kernel_lists(std::string_view ip, std::string_view mac) {
    std::ifstream file("/proc/net/arp");
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string first;
        std::string type;
        std::string flags;
        std::string hardware;
        fields >> first >> type >> flags >> hardware;
        if (first == ip && hardware == mac) return true;
    }
    return false;
}

asio::awaitable<std::optional<double>> ping_once(std::string target) {
    co_return co_await network::icmp_ping(std::move(target), ping_timeout);
}

TEST(NeighborsLanTest, TakesPermanentEntriesAndLeavesStaleOnesOut) {
    // The stale entry really is there; it must be left out by its state.
    ASSERT_TRUE(kernel_lists(lan::stale_neighbor, lan::stale_neighbor_mac));

    const auto from_netlink = dump_neighbors_netlink();
    ASSERT_TRUE(from_netlink.has_value()) << "the netlink dump must work in the scanner";
    const auto table = read_neighbors();
    for (const auto* read : {&*from_netlink, &table}) {
        EXPECT_EQ(mac_of(*read, lan::permanent_neighbor), std::string(lan::permanent_neighbor_mac));
        EXPECT_EQ(mac_of(*read, lan::outside_neighbor), std::string(lan::outside_neighbor_mac));
        EXPECT_EQ(mac_of(*read, lan::stale_neighbor), std::nullopt);
    }
}

TEST(NeighborsLanTest, LearnsTheMacOfAHostJustReached) {
    runtime::Runtime runtime{test_workers};
    ASSERT_TRUE(run_task(runtime, ping_once(std::string(lan::web))).has_value());
    EXPECT_EQ(mac_of(read_neighbors(), lan::web), std::string(lan::web_mac));
}

}  // namespace
}  // namespace quorvel
