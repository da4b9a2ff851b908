// The mDNS querier's pure parts, fed crafted packets. The multicast I/O of
// browse_mdns is never run here: it would send onto the machine's real link
// (the test LAN's names tests run it).
#include "services/probe/mdns.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/network/dns_message.hpp"

using namespace quorvel::probe;

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------- mDNS packets

void put16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8U));
    out.push_back(static_cast<std::uint8_t>(value & 0xffU));
}

void put32(Bytes& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value >> 16U));
    put16(out, static_cast<std::uint16_t>(value & 0xffffU));
}

// Wire form of a dotted name; each label's bytes are taken as they are.
Bytes wire(const std::string& dotted) {
    Bytes out;
    std::size_t at = 0;
    while (at < dotted.size()) {
        auto dot = dotted.find('.', at);
        if (dot == std::string::npos) dot = dotted.size();
        out.push_back(static_cast<std::uint8_t>(dot - at));
        out.insert(out.end(), dotted.begin() + static_cast<std::ptrdiff_t>(at),
                   dotted.begin() + static_cast<std::ptrdiff_t>(dot));
        at = dot + 1;
    }
    out.push_back(0);
    return out;
}

struct Rr {
    std::string name;
    std::uint16_t type;
    Bytes data;
    std::uint32_t ttl = 120;
    std::uint16_t klass = 0x8001;  // IN with cache-flush, as responders send
};

Rr ptr(const std::string& type, const std::string& instance) { return {type, dns::type_ptr, wire(instance)}; }

Rr srv(const std::string& instance, std::uint16_t port, const std::string& target) {
    Bytes data;
    put16(data, 0);
    put16(data, 0);
    put16(data, port);
    const auto name = wire(target);
    data.insert(data.end(), name.begin(), name.end());
    return {instance, dns::type_srv, data};
}

Rr a(const std::string& host, std::array<std::uint8_t, 4> address) {
    return {host, dns::type_a, Bytes(address.begin(), address.end())};
}

Rr txt(const std::string& instance, const std::vector<std::string>& strings) {
    Bytes data;
    for (const auto& s : strings) {
        data.push_back(static_cast<std::uint8_t>(s.size()));
        data.insert(data.end(), s.begin(), s.end());
    }
    return {instance, dns::type_txt, data};
}

// A response with `answers` and `additional`, no questions (as mDNS
// responders send).
Bytes response(const std::vector<Rr>& answers, const std::vector<Rr>& additional = {}, std::uint16_t flags = 0x8400) {
    Bytes out;
    put16(out, 0);
    put16(out, flags);
    put16(out, 0);
    put16(out, static_cast<std::uint16_t>(answers.size()));
    put16(out, 0);
    put16(out, static_cast<std::uint16_t>(additional.size()));
    for (const auto* section : {&answers, &additional}) {
        for (const auto& record : *section) {
            const auto name = wire(record.name);
            out.insert(out.end(), name.begin(), name.end());
            put16(out, record.type);
            put16(out, record.klass);
            put32(out, record.ttl);
            put16(out, static_cast<std::uint16_t>(record.data.size()));
            out.insert(out.end(), record.data.begin(), record.data.end());
        }
    }
    return out;
}

MdnsRecords parsed(const Bytes& message) {
    auto records = parse_mdns_response(message);
    EXPECT_TRUE(records.ok()) << (records.ok() ? "" : records.error());
    return records.ok() ? *records : MdnsRecords{};
}

TEST(MdnsQuery, OnePtrQuestionForTheType) {
    const Bytes expected = {0, 0,   0,   0,   0,   1,   0, 0,   0,   0,   0,   0,  //
                            5, '_', 'h', 't', 't', 'p', 4, '_', 't', 'c', 'p',     //
                            5, 'l', 'o', 'c', 'a', 'l', 0, 0,   12,  0,   1};
    EXPECT_EQ(mdns_query("_http._tcp.local."), expected);
    EXPECT_EQ(mdns_query("_http._tcp.local"), expected);
    for (const auto type : mdns_service_types) {
        const auto message = dns::parse_message(mdns_query(type));
        ASSERT_TRUE(message.ok()) << type;
        ASSERT_EQ(message->questions.size(), 1U);
        EXPECT_EQ(message->questions[0].name + ".", type);
        EXPECT_EQ(message->questions[0].type, dns::type_ptr);
        EXPECT_FALSE(message->header.is_response());
    }
    EXPECT_TRUE(mdns_query("").empty());
    EXPECT_TRUE(mdns_query("_http.._tcp.local").empty());
    EXPECT_TRUE(mdns_query(std::string(64, 'x') + ".local").empty());
}

TEST(MdnsParse, ReadsPtrSrvTxtAndAddresses) {
    Rr aaaa{"printer.local", dns::type_aaaa, Bytes{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}};
    const auto message =
        response({ptr("_http._tcp.local", "Printer._http._tcp.local")},
                 {srv("Printer._http._tcp.local", 631, "printer.local"),
                  txt("Printer._http._tcp.local", {"path=/", "", "x"}), a("printer.local", {192, 168, 1, 20}), aaaa});
    const auto records = parsed(message);
    ASSERT_EQ(records.pointers.size(), 1U);
    EXPECT_EQ(records.pointers[0].service_type, "_http._tcp.local");
    EXPECT_EQ(records.pointers[0].instance, "Printer._http._tcp.local");
    ASSERT_EQ(records.services.size(), 1U);
    EXPECT_EQ(records.services[0].target, "printer.local");
    EXPECT_EQ(records.services[0].port, 631);
    ASSERT_EQ(records.texts.size(), 1U);
    EXPECT_EQ(records.texts[0].strings, (std::vector<std::string>{"path=/", "", "x"}));
    ASSERT_EQ(records.addresses.size(), 2U);
    EXPECT_EQ(records.addresses[0].address, "192.168.1.20");
    EXPECT_EQ(records.addresses[1].address, "fe80::1");

    MdnsBrowser browser;
    const auto resolved = browser.absorb(records);
    ASSERT_EQ(resolved.size(), 1U);
    EXPECT_EQ(resolved[0], (MdnsService{"_http._tcp.local",
                                        "Printer._http._tcp.local",
                                        "printer.local",
                                        631,
                                        {"192.168.1.20", "fe80::1"},
                                        {"path=/", "", "x"}}));
    EXPECT_EQ(browser.names(), (std::unordered_map<std::string, std::string>{{"192.168.1.20", "printer.local"},
                                                                             {"fe80::1", "printer.local"}}));
    EXPECT_TRUE(browser.absorb(records).empty());  // reported once
}

TEST(MdnsParse, SkipsGoodbyesOtherClassesAndBadData) {
    auto goodbye = a("gone.local", {10, 0, 0, 9});
    goodbye.ttl = 0;
    auto chaos = a("chaos.local", {10, 0, 0, 8});
    chaos.klass = 3;
    Rr short_a{"short.local", dns::type_a, Bytes{10, 0, 0}};
    // The SRV's target runs past its data length into the next record.
    auto cut_srv = srv("X._http._tcp.local", 80, "x.local");
    cut_srv.data.resize(cut_srv.data.size() - 3);
    Rr bad_txt{"X._http._tcp.local", dns::type_txt, Bytes{5, 'a'}};
    const auto records = parsed(response({goodbye, chaos, short_a, cut_srv, bad_txt, a("kept.local", {10, 0, 0, 7})}));
    EXPECT_TRUE(records.services.empty());
    EXPECT_TRUE(records.texts.empty());
    ASSERT_EQ(records.addresses.size(), 1U);
    EXPECT_EQ(records.addresses[0].host, "kept.local");
}

TEST(MdnsParse, RefusesQueriesErrorsAndEveryTruncation) {
    EXPECT_FALSE(parse_mdns_response(mdns_query("_http._tcp.local")).ok());
    EXPECT_FALSE(parse_mdns_response(response({a("h.local", {10, 0, 0, 1})}, {}, 0x8403)).ok());
    const auto message = response({ptr("_http._tcp.local", "P._http._tcp.local")},
                                  {srv("P._http._tcp.local", 80, "p.local"), a("p.local", {10, 0, 0, 1})});
    ASSERT_TRUE(parse_mdns_response(message).ok());
    for (std::size_t length = 0; length < message.size(); ++length) {
        const Bytes cut(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(parse_mdns_response(cut).ok()) << length;
    }
}

TEST(MdnsParse, InvalidUtf8NamesArriveRepaired) {
    const std::string bad_host = "pr\xff\xfeinter.local";
    const auto message = response({ptr("_http._tcp.local", "B\xc3._http._tcp.local"),
                                   srv("B\xc3._http._tcp.local", 80, bad_host), a(bad_host, {10, 0, 0, 3})});
    MdnsBrowser browser;
    const auto resolved = browser.absorb(parsed(message));
    ASSERT_EQ(resolved.size(), 1U);
    EXPECT_EQ(resolved[0].instance, "B\xef\xbf\xbd._http._tcp.local");
    const auto& name = browser.names().at("10.0.0.3");
    EXPECT_EQ(name, "pr\xef\xbf\xbd\xef\xbf\xbdinter.local");
    EXPECT_NO_THROW((void)nlohmann::json(name).dump());
}

TEST(MdnsBrowse, ResolvesAcrossResponsesAndKeepsTheFirstName) {
    MdnsBrowser browser;
    // The SRV and its target's address come before the PTR that makes them
    // interesting; nothing is resolved until all three are known.
    EXPECT_TRUE(browser.absorb(parsed(response({srv("A._smb._tcp.local", 445, "Box.LOCAL.")}))).empty());
    EXPECT_TRUE(browser.absorb(parsed(response({a("box.local", {10, 0, 0, 5})}))).empty());
    const auto first = browser.absorb(parsed(response({ptr("_SMB._tcp.local", "A._smb._tcp.local")})));
    ASSERT_EQ(first.size(), 1U);
    EXPECT_EQ(first[0].host_name, "Box.LOCAL");  // as the SRV wrote it, trailing dot removed

    // A second service on the same address under another host name.
    const auto second = browser.absorb(
        parsed(response({ptr("_http._tcp.local", "B._http._tcp.local"), srv("B._http._tcp.local", 80, "other.local"),
                         a("other.local", {10, 0, 0, 5}), a("other.local", {10, 0, 0, 6})})));
    ASSERT_EQ(second.size(), 1U);
    EXPECT_EQ(browser.names(),
              (std::unordered_map<std::string, std::string>{{"10.0.0.5", "Box.LOCAL"}, {"10.0.0.6", "other.local"}}));

    // A later address of a resolved host is named too.
    EXPECT_TRUE(browser.absorb(parsed(response({a("box.local", {10, 0, 0, 50})}))).empty());
    EXPECT_EQ(browser.names().at("10.0.0.50"), "Box.LOCAL");
}

TEST(MdnsBrowse, IgnoresTypesNotBrowsed) {
    MdnsBrowser browser;
    const auto resolved =
        browser.absorb(parsed(response({ptr("_ipp._tcp.local", "P._ipp._tcp.local"),
                                        srv("P._ipp._tcp.local", 631, "p.local"), a("p.local", {10, 0, 0, 1})})));
    EXPECT_TRUE(resolved.empty());
    EXPECT_TRUE(browser.names().empty());
}

TEST(MdnsBrowse, BoundsAddressesPerHost) {
    MdnsBrowser browser;
    std::vector<Rr> records = {ptr("_http._tcp.local", "F._http._tcp.local"), srv("F._http._tcp.local", 80, "f.local")};
    for (std::uint8_t i = 0; i < 40; ++i) records.push_back(a("f.local", {10, 1, 0, i}));
    const auto resolved = browser.absorb(parsed(response(records)));
    ASSERT_EQ(resolved.size(), 1U);
    EXPECT_EQ(resolved[0].addresses.size(), MdnsBrowser::max_addresses_per_host);
    EXPECT_EQ(browser.names().size(), MdnsBrowser::max_addresses_per_host);
}

// ---------------------------------------------------------------- on-link

TEST(OnLink, SenderWithinALocalNetwork) {
    const auto at = [](const char* text) { return asio::ip::make_address(text); };
    const std::vector<InterfaceNetwork> networks = {
        {at("192.168.1.10"), 24},
        {at("10.20.0.1"), 16},
        {at("2001:db8:1::5"), 64},
        {at("203.0.113.9"), 33},  // impossible prefix: matches nothing
    };
    struct Row {
        const char* sender;
        bool on_link;
    };
    const std::vector<Row> rows = {
        {"192.168.1.77", true},       {"192.168.1.255", true},  {"192.168.2.77", false},  // one bit outside the /24
        {"10.20.255.1", true},        {"10.21.0.1", false},     {"203.0.113.9", false},   // the /33 network
        {"169.254.3.4", true},                                                            // IPv4 link-local
        {"::ffff:192.168.1.8", true},  // mapped form of an on-link sender
        {"::ffff:8.8.8.8", false},    {"2001:db8:1::99", true}, {"2001:db8:1:1::99", false},
        {"fe80::1234", true},  // IPv6 link-local
        {"0.0.0.0", false},           {"224.0.0.251", false},   {"8.8.8.8", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(is_on_link(at(row.sender), networks), row.on_link) << row.sender;
    }
    EXPECT_FALSE(is_on_link(at("192.168.1.77"), {}));
    EXPECT_TRUE(is_on_link(at("169.254.3.4"), {}));
    const std::vector<InterfaceNetwork> everything = {{at("0.0.0.0"), 0}};
    EXPECT_TRUE(is_on_link(at("8.8.8.8"), everything));
}

// ---------------------------------------------------------------- the window

TEST(MdnsWindow, QueryRoundsAndTheDeadline) {
    const auto t0 = Clock::time_point{} + 1000s;
    auto schedule = mdns_schedule(t0, mdns_scan_window);
    EXPECT_TRUE(mdns_window_open(schedule, t0));
    EXPECT_TRUE(mdns_query_due(schedule, t0));
    EXPECT_EQ(mdns_next_wake(schedule), t0);
    ++schedule.rounds_sent;
    EXPECT_FALSE(mdns_query_due(schedule, t0 + 999ms));
    EXPECT_TRUE(mdns_query_due(schedule, t0 + 1s));
    EXPECT_EQ(mdns_next_wake(schedule), t0 + 1s);
    ++schedule.rounds_sent;
    // The third round (at 3 s) lies past the 2 s window.
    EXPECT_EQ(mdns_next_wake(schedule), t0 + 2s);
    EXPECT_TRUE(mdns_window_open(schedule, t0 + 2s - 1ns));
    EXPECT_FALSE(mdns_window_open(schedule, t0 + 2s));
    EXPECT_FALSE(mdns_query_due(schedule, t0 + 5s));

    const auto endless = mdns_schedule(t0, Clock::duration::max());
    EXPECT_EQ(endless.deadline, Clock::time_point::max());
}

}  // namespace
}  // namespace quorvel
