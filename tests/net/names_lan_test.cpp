// Names from the LAN's own servers: PTR answers from the router's dnsmasq
// (reached through the namespace's /etc/resolv.conf, as the program reaches
// it) and the mDNS browse against a real responder, with crafted answers
// from on and off the link arriving at our port 5353 by unicast.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "net/lan.hpp"
#include "runtime/runtime.hpp"
#include "services/probe/mdns.hpp"
#include "services/network/network.hpp"
#include "support/waiting.hpp"

using namespace quorvel::probe;

namespace quorvel {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using quorvel::testing::run_task;

constexpr std::size_t test_workers = 2;
constexpr auto browse_window = 2s;

asio::awaitable<std::optional<std::string>> lookup(std::string address) {
    co_return co_await network::reverse_lookup(std::move(address));
}

asio::awaitable<std::optional<std::string>> lookup_through(std::shared_ptr<network::DnsResolver> resolver,
                                                           std::string address) {
    co_return co_await network::reverse_lookup(std::move(resolver), std::move(address));
}

asio::awaitable<std::unordered_map<std::string, std::string>> browse(Clock::duration window) {
    co_return co_await browse_mdns(window);
}

class NamesLanTest : public ::testing::Test {
protected:
    runtime::Runtime m_runtime{test_workers};
};

TEST_F(NamesLanTest, ReverseLookupGivesThePtrNamesOfTheRouter) {
    struct Row {
        std::string_view address;
        std::optional<std::string> name;
    };
    const Row rows[] = {
        {lan::web, "web.lan.test"},     {lan::printer, "printer-ptr.lan.test"},
        {lan::quiet, "quiet.lan.test"}, {lan::dropper, std::nullopt},  // no PTR record: the server says so at once
        {lan::router, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.address));
        const auto start = Clock::now();
        EXPECT_EQ(run_task(m_runtime, lookup(std::string(row.address))), row.name);
        EXPECT_LT(Clock::now() - start, network::reverse_lookup_timeout + lan::slack);
    }
}

TEST_F(NamesLanTest, ASilentServerCostsTheDeadlineAndNoMore) {
    // A resolver aimed at an address where nobody listens: the query goes
    // unanswered and only the 800 ms bound ends it.
    const network::DnsServer silent{asio::ip::make_address(std::string(lan::absent)), network::dns_port};
    auto resolver = network::DnsResolver::create(m_runtime.executor(), silent);
    ASSERT_TRUE(resolver.ok()) << resolver.error();
    const auto start = Clock::now();
    EXPECT_EQ(run_task(m_runtime, lookup_through(*resolver, std::string(lan::web))), std::nullopt);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, network::reverse_lookup_timeout - 50ms);
    EXPECT_LT(took, network::reverse_lookup_timeout + lan::slack);
}

TEST_F(NamesLanTest, BrowseNamesTheResponderAndTakesOnlyOnLinkAnswers) {
    const auto start = Clock::now();
    const auto names = run_task(m_runtime, browse(browse_window));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, browse_window);
    EXPECT_LT(took, browse_window + lan::slack);

    // The real responder's SRV target, without its final dot; the router's
    // crafted answer (on the link) is taken; the same bytes from far, off
    // the link, are not.
    const std::unordered_map<std::string, std::string> expected{
        {std::string(lan::printer), std::string(lan::printer_mdns_name)},
        {std::string(lan::near_injected_address), std::string(lan::near_injected_name)},
    };
    EXPECT_EQ(names, expected);
    EXPECT_FALSE(names.contains(std::string(lan::far_injected_address)));
}

}  // namespace
}  // namespace quorvel
