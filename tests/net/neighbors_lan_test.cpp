// The scanner's real neighbour table: entries made by hand in every state
// that matters, one learned from traffic, and a scan that comes back while
// the kernel still holds its hosts' entries as stale.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "base/json.hpp"
#include "net/lan.hpp"
#include "runtime/runtime.hpp"
#include "services/network/network.hpp"
#include "services/probe/neighbors.hpp"
#include "services/probe/probe.hpp"
#include "state/app_state.hpp"
#include "state/task_slot.hpp"
#include "support/fake_shell.hpp"
#include "support/waiting.hpp"

using namespace quorvel::probe;

namespace quorvel {
namespace {

namespace asio = boost::asio;
using quorvel::testing::run_task;
using namespace std::chrono_literals;

constexpr std::size_t test_workers = 2;
constexpr auto ping_timeout = 1s;
constexpr auto scan_limit = 30s;
// Long enough that an entry the sweep touched is still in DELAY when the
// scan reads the table (the kernel's own default).
constexpr auto realistic_delay_first_probe = std::chrono::seconds(5);
constexpr auto state_poll = 50ms;
constexpr int state_polls = 40;

asio::ip::address address(std::string_view text) { return asio::ip::make_address(std::string(text)); }

std::optional<std::string> mac_of(const NeighborMap& table, std::string_view ip) {
    const auto found = table.find(address(ip));
    if (found == table.end()) return std::nullopt;
    return found->second.mac;
}

std::optional<bool> confirmed_in(const NeighborMap& table, std::string_view ip) {
    const auto found = table.find(address(ip));
    if (found == table.end()) return std::nullopt;
    return found->second.confirmed;
}

// The scanner's eth0 setting `name` under /proc/sys/net/ipv4/neigh, set for
// the life of the guard and put back afterwards, so the tests after it see
// the bed as it was.
class NeighSetting {
public:
    NeighSetting(std::string name, const std::string& value)
        : m_path("/proc/sys/net/ipv4/neigh/eth0/" + std::move(name)) {
        std::ifstream in(m_path);
        std::getline(in, m_old);
        write(value);
    }
    ~NeighSetting() { write(m_old); }
    NeighSetting(const NeighSetting&) = delete;
    NeighSetting& operator=(const NeighSetting&) = delete;

private:
    void write(const std::string& value) const { std::ofstream(m_path) << value << '\n'; }
    std::string m_path;
    std::string m_old;
};

// Puts the scanner's entry for `ip` into `state` ("stale", as the kernel does
// a minute after the last confirmation, or "reachable").
bool set_neighbor(std::string_view ip, std::string_view mac, std::string_view state) {
    const auto command = "ip neigh replace " + std::string(ip) + " lladdr " + std::string(mac) + " dev eth0 nud " +
                         std::string(state);
    return std::system(command.c_str()) == 0;  // NOLINT(concurrency-mt-unsafe,cert-env33-c): fixed text, test bed only
}

bool make_stale(std::string_view ip, std::string_view mac) { return set_neighbor(ip, mac, "stale"); }

// Leaves `hosts`' entries REACHABLE at the end, as the bed keeps them, so
// that the tests after this one see the MACs at once whatever it did.
class ReachableAfterwards {
public:
    explicit ReachableAfterwards(const std::map<std::string, std::string>& hosts) : m_hosts(hosts) {}
    ~ReachableAfterwards() {
        for (const auto& [ip, mac] : m_hosts) static_cast<void>(set_neighbor(ip, mac, "reachable"));
    }
    ReachableAfterwards(const ReachableAfterwards&) = delete;
    ReachableAfterwards& operator=(const ReachableAfterwards&) = delete;

private:
    const std::map<std::string, std::string>& m_hosts;
};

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

TEST(NeighborsLanTest, TakesPermanentEntriesAsConfirmedAndStaleOnesAsLastKnown) {
    ASSERT_TRUE(make_stale(lan::stale_neighbor, lan::stale_neighbor_mac));
    ASSERT_TRUE(kernel_lists(lan::stale_neighbor, lan::stale_neighbor_mac));

    const auto from_netlink = dump_neighbors_netlink();
    ASSERT_TRUE(from_netlink.has_value()) << "the netlink dump must work in the scanner";
    const auto table = read_neighbors();
    for (const auto* read : {&*from_netlink, &table}) {
        EXPECT_EQ(mac_of(*read, lan::permanent_neighbor), std::string(lan::permanent_neighbor_mac));
        EXPECT_EQ(confirmed_in(*read, lan::permanent_neighbor), true);
        EXPECT_EQ(mac_of(*read, lan::outside_neighbor), std::string(lan::outside_neighbor_mac));
        EXPECT_EQ(mac_of(*read, lan::stale_neighbor), std::string(lan::stale_neighbor_mac));
        EXPECT_EQ(confirmed_in(*read, lan::stale_neighbor), false);
    }
}

TEST(NeighborsLanTest, LearnsTheMacOfAHostJustReached) {
    runtime::Runtime runtime{test_workers};
    ASSERT_TRUE(run_task(runtime, ping_once(std::string(lan::web))).has_value());
    EXPECT_EQ(mac_of(read_neighbors(), lan::web), std::string(lan::web_mac));
}

// A scan that comes back within a minute: every host's entry is STALE before
// the sweep and DELAY after it. Echo replies confirm nothing, and neither
// does a port that drops SYNs, so nothing turns the entries REACHABLE before
// the table is read. Each host must still get its MAC.
TEST(NeighborsLanTest, AQuickRescanKeepsTheMacs) {
    const NeighSetting delay("delay_first_probe_time",
                             std::to_string(std::chrono::seconds(realistic_delay_first_probe).count()));
    const std::map<std::string, std::string> expected = {
        {std::string(lan::web), std::string(lan::web_mac)},
        {std::string(lan::printer), std::string(lan::printer_mac)},
        {std::string(lan::dropper), std::string(lan::dropper_mac)},
    };
    const ReachableAfterwards restore(expected);
    runtime::Runtime runtime{test_workers};
    for (const char* method : {"icmp", "auto"}) {
        for (const auto& [ip, mac] : expected) {
            ASSERT_TRUE(run_task(runtime, ping_once(ip)).has_value()) << ip;
            ASSERT_TRUE(make_stale(ip, mac)) << ip;
        }
        // The kernel really holds them unconfirmed now.
        bool all_stale = false;
        for (int poll = 0; poll < state_polls && !all_stale; ++poll) {
            const auto table = dump_neighbors_netlink();
            all_stale = table && std::all_of(expected.begin(), expected.end(), [&](const auto& host) {
                            return confirmed_in(*table, host.first) == false;
                        });
            if (!all_stale) std::this_thread::sleep_for(state_poll);
        }
        ASSERT_TRUE(all_stale) << method;

        shell::FakeAppHandle app;
        auto state = std::make_shared<AppState>(SecretKey{});
        app.states().manage(state);
        const auto generation = try_start(state->probe_slot, state->task_notify, "busy");
        ASSERT_TRUE(generation);
        ProbeStartArgs args;
        args.range = std::string(lan::web) + "," + std::string(lan::printer) + "," + std::string(lan::dropper);
        args.discovery_method = method;
        args.scan_ports = false;
        args.timeout_ms = 500;
        args.concurrency = 16;
        const auto id = task_id(TaskKind::Probe, *generation);
        run_task(runtime, run_probe(args, id, state, app, *generation, real_probe_network()), scan_limit);

        std::map<std::string, std::string> macs;
        for (const auto& host : snapshot_scan_hosts(*state)) {
            if (host.mac) macs[host.ip] = *host.mac;
        }
        EXPECT_EQ(macs, expected) << method;
    }
}

}  // namespace
}  // namespace quorvel
