#include "services/snmp/snmp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "services/secret/secret.hpp"
#include "support/snmp_agent.hpp"
#include "support/snmp_wire.hpp"
#include "support/waiting.hpp"

using namespace quorvel::secret;
using namespace quorvel::snmp;

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using testing::binding;
using testing::LoopbackAgent;
using testing::message;
using testing::octets;
using testing::sys_descr_oid;
using testing::sys_name_oid;
using testing::sys_uptime_oid;
using testing::Wire;

// ---------------------------------------------------------------- OIDs

TEST(SnmpOid, ParsesDottedDecimalSkippingEmptySegments) {
    struct Case {
        std::string_view text;
        std::vector<std::uint32_t> arcs;
    };
    const Case cases[] = {
        {"1.3.6.1.2.1.1.5.0", {1, 3, 6, 1, 2, 1, 1, 5, 0}},
        {".1.3.6", {1, 3, 6}},
        {"1..3.", {1, 3}},
        {"+1.3", {1, 3}},
        {"1.3.4294967295", {1, 3, 4294967295U}},
        {"1.3.007", {1, 3, 7}},
        {"", {}},
        {"...", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto arcs = parse_oid(c.text);
        ASSERT_TRUE(arcs.ok()) << arcs.error();
        EXPECT_EQ(*arcs, c.arcs);
    }
}

TEST(SnmpOid, NamesTheFirstSegmentThatIsNoU32AsTyped) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {"1.3.x", "invalid oid segment: x"},
        {"1. 3", "invalid oid segment:  3"},  // white space belongs to the segment
        {"1.3 ", "invalid oid segment: 3 "},
        {"1.3.4294967296", "invalid oid segment: 4294967296"},
        {"1.+", "invalid oid segment: +"},
        {"1.++3", "invalid oid segment: ++3"},
        {"1.-3", "invalid oid segment: -3"},
        {"1.3e2", "invalid oid segment: 3e2"},
        {"a.b", "invalid oid segment: a"},
        {"sysName.0", "invalid oid segment: sysName"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto arcs = parse_oid(c.text);
        ASSERT_FALSE(arcs.ok());
        EXPECT_EQ(arcs.error(), c.error);
    }
}

TEST(SnmpOid, AnEmptyListMeansTheDefaultThreeInOrder) {
    EXPECT_EQ(effective_oids({}), (Strings{"1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.3.0"}));
    EXPECT_EQ(effective_oids({" 1.3 "}), (Strings{" 1.3 "}));  // given ones untouched
}

// ---------------------------------------------------------------- host rules

TEST(SnmpHost, TargetsFollowTheAddressRules) {
    struct Case {
        std::string_view host;
        std::string_view target;
    };
    const Case cases[] = {
        {"10.0.0.5", "10.0.0.5:161"},
        {" 10.0.0.5\t", "10.0.0.5:161"},
        {"\u00a010.0.0.5\u3000", "10.0.0.5:161"},  // Unicode white space too
        {"10.0.0.5:1161", "10.0.0.5:1161"},
        {"10.0.0.5:0", "10.0.0.5:0"},  // a socket address is taken as typed
        {"::1", "[::1]:161"},
        {"[::1]", "[::1]:161"},
        {"[[::1]]", "[::1]:161"},
        {"[::1]:1161", "[::1]:1161"},
        {"FE80::A", "[FE80::A]:161"},  // as typed, not re-formatted
        {"::1:161", "[::1:161]:161"},  // a valid IPv6 literal, not a port
        {"router", "router:161"},
        {"router.lan", "router.lan:161"},
        {"router:1161", "router:1161"},
        {"router:65535", "router:65535"},
        {"10.0.0.5.1:99", "10.0.0.5.1:99"},  // no literal: a name with a port
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const auto target = snmp_target(c.host);
        ASSERT_TRUE(target.ok()) << target.error();
        EXPECT_EQ(*target, c.target);
    }
}

TEST(SnmpHost, RefusalsNameTheTrimmedHost) {
    struct Case {
        std::string_view host;
        std::string_view error;
    };
    const Case cases[] = {
        {"", "empty host"},
        {" \t\u3000", "empty host"},
        {"router:0", "invalid snmp host: router:0"},
        {"router:x", "invalid snmp host: router:x"},
        {"router:65536", "invalid snmp host: router:65536"},
        {"router:", "invalid snmp host: router:"},
        {"router:+161", "invalid snmp host: router:+161"},
        {":161", "invalid snmp host: :161"},
        {"a:b:c", "invalid snmp host: a:b:c"},
        {" a:b:c ", "invalid snmp host: a:b:c"},
        {"fe80::1%eth0", "invalid snmp host: fe80::1%eth0"},
        {"[::1]:0x1", "invalid snmp host: [::1]:0x1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const auto target = snmp_target(c.host);
        ASSERT_FALSE(target.ok()) << *target;
        EXPECT_EQ(target.error(), c.error);
    }
}

// ---------------------------------------------------------------- sysName

TEST(SnmpSysName, TheFirstEntryForSysNameGivesIt) {
    struct Case {
        const char* what;
        std::vector<SnmpEntry> entries;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"exact", {{"1.3.6.1.2.1.1.1.0", "descr"}, {"1.3.6.1.2.1.1.5.0", "agent"}}, "agent"},
        {"leading dots and spaces", {{" ..1.3.6.1.2.1.1.5.0 ", "agent"}}, "agent"},
        {"a longer OID ending in it", {{"9.1.3.6.1.2.1.1.5.0", "suffixed"}}, "suffixed"},
        {"the first of two", {{"1.3.6.1.2.1.1.5.0", "first"}, {"1.3.6.1.2.1.1.5.0", "second"}}, "first"},
        {"an empty value still counts", {{"1.3.6.1.2.1.1.5.0", ""}, {"1.3.6.1.2.1.1.5.0", "later"}}, ""},
        {"no dot before the suffix", {{"11.3.6.1.2.1.1.5.0", "x"}}, std::nullopt},
        {"a longer OID starting with it", {{"1.3.6.1.2.1.1.5.0.1", "x"}}, std::nullopt},
        {"sysDescr only", {{"1.3.6.1.2.1.1.1.0", "descr"}}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(find_sys_name(c.entries), c.name);
    }
}

// ---------------------------------------------------------------- records

SecretKey key_of(std::uint8_t fill) {
    SecretKey key{};
    key.fill(fill);
    return key;
}

// An AppState whose save requests can be counted.
struct CountingState {
    CountingState() {
        auto [tx, rx] = runtime::make_channel<SaveRequest>();
        state.persist_tx.replace(std::move(tx));
        saves.emplace(std::move(rx));
    }
    std::size_t take_saves() {
        std::size_t count = 0;
        while (saves->recv_until(std::chrono::steady_clock::now()).status == runtime::RecvStatus::Received) ++count;
        return count;
    }
    AppState state{key_of(7)};
    std::optional<runtime::Receiver<SaveRequest>> saves;
};

TEST(SnmpRecords, ACommunityIsStoredOnlyEncryptedAndReadsBack) {
    CountingState counting;
    remember_snmp_community(counting.state, " 10.0.0.5", "qv-secret");
    const auto stored = counting.state.snmp_communities.snapshot();
    ASSERT_EQ(stored.size(), 1U);
    const auto& text = stored.at("10.0.0.5");  // the host trimmed is the key, as the view asks
    EXPECT_TRUE(text.starts_with("v2:")) << text;
    EXPECT_EQ(text.find("qv-secret"), std::string::npos);
    EXPECT_EQ(decode_stored_secret(key_of(7), text), "qv-secret");
    EXPECT_EQ(counting.take_saves(), 1U);

    remember_snmp_community(counting.state, " 10.0.0.5", "other");
    EXPECT_EQ(decode_stored_secret(key_of(7), counting.state.snmp_communities.snapshot().at("10.0.0.5")), "other");
    EXPECT_EQ(counting.take_saves(), 1U);
}

TEST(SnmpRecords, ARememberedCommunityReplacesKeysOfTheSameTrimmedHost) {
    CountingState counting;
    // Keys with spaces, as sessions of earlier versions stored them.
    counting.state.snmp_communities.replace({{" 10.0.0.5", "old-a"}, {"10.0.0.5 ", "old-b"}, {"10.0.0.6", "kept"}});
    remember_snmp_community(counting.state, "10.0.0.5\t", "fresh");
    const auto stored = counting.state.snmp_communities.snapshot();
    ASSERT_EQ(stored.size(), 2U);
    EXPECT_EQ(decode_stored_secret(key_of(7), stored.at("10.0.0.5")), "fresh");
    EXPECT_EQ(stored.at("10.0.0.6"), "kept");
}

TEST(SnmpRecords, ACommunityIsFoundByTheTrimmedHostAndUnderOldUntrimmedKeys) {
    const std::unordered_map<std::string, std::string> communities = {
        {"10.0.0.1", "exact"},
        {" 10.0.0.1", "legacy-beside-exact"},
        {" router ", "legacy-spaced"},
        {"\trouter", "legacy-tab"},
        {"  10.0.0.2", "legacy-only"},
    };
    struct Case {
        const char* host;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"10.0.0.1", "exact"},
        {" 10.0.0.1 ", "exact"},  // the trimmed key wins over a legacy one
        {"router", "legacy-tab"},  // of two legacy keys the smaller: "\trouter" < " router "
        {"10.0.0.2\n", "legacy-only"},
        {"Router", std::nullopt},  // letter case still counts
        {"10.0.0.3", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_snmp_community(communities, c.host), c.found) << c.host;
}

TEST(SnmpRecords, AnEmptyCommunityIsNotRemembered) {
    CountingState counting;
    remember_snmp_community(counting.state, "10.0.0.5", "old");
    static_cast<void>(counting.take_saves());
    remember_snmp_community(counting.state, "10.0.0.5", "");
    EXPECT_EQ(decode_stored_secret(key_of(7), counting.state.snmp_communities.snapshot().at("10.0.0.5")), "old");
    EXPECT_EQ(counting.take_saves(), 0U);
}

SnmpDevice device(std::string host, std::optional<std::string> name, std::uint64_t seen, bool online) {
    return SnmpDevice{.host = std::move(host), .sys_name = std::move(name), .last_seen = seen, .online = online};
}

TEST(SnmpRecords, UpsertKeepsOneRecordPerHostInFirstInsertionOrder) {
    struct Case {
        const char* what;
        std::vector<SnmpDevice> upserts;
        std::vector<SnmpDevice> after;
    };
    const Case cases[] = {
        {"a new host is appended",
         {device("a", "A", 1, true), device("b", "B", 2, true)},
         {device("a", "A", 1, true), device("b", "B", 2, true)}},
        {"the same host is replaced in place",
         {device("a", "A", 1, true), device("b", "B", 2, true), device("a", "A2", 3, false)},
         {device("a", "A2", 3, false), device("b", "B", 2, true)}},
        {"a record without a name drops the old name",
         {device("a", "A", 1, true), device("a", std::nullopt, 5, true)},
         {device("a", std::nullopt, 5, true)}},
        {"hosts compare byte for byte",
         {device("10.0.0.5", "x", 1, true), device(" 10.0.0.5", "y", 2, true), device("Router", "r", 3, true),
          device("router", "s", 4, true)},
         {device("10.0.0.5", "x", 1, true), device(" 10.0.0.5", "y", 2, true), device("Router", "r", 3, true),
          device("router", "s", 4, true)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CountingState counting;
        for (const auto& one : c.upserts) upsert_snmp_device(counting.state, one);
        EXPECT_EQ(snmp_devices_snapshot(counting.state), c.after);
        EXPECT_EQ(counting.take_saves(), c.upserts.size());
    }
}

// ---------------------------------------------------------------- the exchange

// A transport with a scripted agent: each receive answers the last request
// sent through `answer`, or fails when `answer` gives nothing.
class ScriptedTransport final : public SnmpTransport {
public:
    using Answer = std::function<std::optional<Wire>(const Wire& request, std::size_t index)>;
    explicit ScriptedTransport(Answer answer, bool send_fails = false)
        : m_answer(std::move(answer)), m_send_fails(send_fails) {}

    bool send(std::span<const std::uint8_t> datagram) override {
        sent.emplace_back(datagram.begin(), datagram.end());
        return !m_send_fails;
    }
    std::optional<snmp::Bytes> receive() override {
        ++receives;
        return m_answer(sent.back(), sent.size() - 1);
    }

    std::vector<Wire> sent;
    std::size_t receives = 0;

private:
    Answer m_answer;
    bool m_send_fails;
};

Wire value_for(std::size_t index) {
    static const Wire values[] = {octets("qv-agent"), octets("test agent"), Wire{0x43, 0x02, 0x01, 0x00}};
    return values[index % 3];
}

Wire name_for(std::size_t index) {
    static const Wire names[] = {sys_name_oid(), sys_descr_oid(), sys_uptime_oid()};
    return names[index % 3];
}

// Answers every request properly, echoing its id.
std::optional<Wire> honest(const Wire& request, std::size_t index) {
    return message("public", testing::request_id_of(request), {binding(name_for(index), value_for(index))});
}

TEST(SnmpExchange, OneRequestPerOidWithIdsCountingFromZero) {
    ScriptedTransport transport(honest);
    const auto entries = exchange_oids(transport, "public", effective_oids({}));
    ASSERT_TRUE(entries.ok()) << entries.error();
    EXPECT_EQ(*entries, (std::vector<SnmpEntry>{{"1.3.6.1.2.1.1.5.0", "qv-agent"},
                                                {"1.3.6.1.2.1.1.1.0", "test agent"},
                                                {"1.3.6.1.2.1.1.3.0", "256"}}));
    ASSERT_EQ(transport.sent.size(), 3U);
    const std::vector<std::vector<std::uint32_t>> arcs{
        {1, 3, 6, 1, 2, 1, 1, 5, 0}, {1, 3, 6, 1, 2, 1, 1, 1, 0}, {1, 3, 6, 1, 2, 1, 1, 3, 0}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto expected = snmp::encode_get_request("public", static_cast<std::int32_t>(i), arcs[i]);
        ASSERT_TRUE(expected.ok());
        EXPECT_EQ(transport.sent[i], *expected) << "request " << i;
    }
}

TEST(SnmpExchange, TheFirstFailureEndsTheCallAndDropsWhatCameBefore) {
    struct Case {
        const char* what;
        Strings oids;
        ScriptedTransport::Answer answer;
        bool send_fails;
        std::string error;
        std::size_t sent;
    };
    const auto silent_second = [](const Wire& request, std::size_t index) -> std::optional<Wire> {
        if (index == 1) return std::nullopt;
        return honest(request, index);
    };
    const auto stale_second = [](const Wire& request, std::size_t index) -> std::optional<Wire> {
        // The answer to the first request arrives again, late.
        if (index == 1) return message("public", 0, {binding(name_for(0), value_for(0))});
        return honest(request, index);
    };
    const auto other_community = [](const Wire& request, std::size_t index) -> std::optional<Wire> {
        return message("private", testing::request_id_of(request), {binding(name_for(index), value_for(index))});
    };
    const auto garbage = [](const Wire&, std::size_t) -> std::optional<Wire> { return Wire{0xFF, 0x00}; };
    const Case cases[] = {
        {"a silent second request", effective_oids({}), silent_second, false, "ReceiveError", 2},
        {"a stale answer", effective_oids({}), stale_second, false, "RequestIdMismatch", 2},
        {"another community", effective_oids({}), other_community, false, "CommunityMismatch", 1},
        {"bytes that are no message", effective_oids({}), garbage, false, "AsnParseError", 1},
        {"a failed send", effective_oids({}), honest, true, "SendError", 1},
        {"a bad second OID is never sent", {"1.3.6.1.2.1.1.5.0", "1.3.x", "1.3.6"}, honest, false,
         "invalid oid segment: x", 1},
        {"an OID beyond the encoding rule", {"1.3.6.1.2.1.1.5.0", "3.1"}, honest, false,
         "oid out of encoding range: 3.1", 1},
        {"an OID of one arc", {"1"}, honest, false, "oid out of encoding range: 1", 0},
        {"an OID with no arcs", {"..."}, honest, false, "oid out of encoding range: ...", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedTransport transport(c.answer, c.send_fails);
        const auto entries = exchange_oids(transport, "public", c.oids);
        ASSERT_FALSE(entries.ok());
        EXPECT_EQ(entries.error(), c.error);
        EXPECT_EQ(transport.sent.size(), c.sent);
    }
}

TEST(SnmpExchange, AnAnswerWithoutAValueAddsNoEntryButSucceeds) {
    const auto no_such_descr = [](const Wire& request, std::size_t index) -> std::optional<Wire> {
        if (index == 1) return message("public", 1, {binding(sys_descr_oid(), Wire{0x80, 0x00})});
        return honest(request, index);
    };
    ScriptedTransport transport(no_such_descr);
    const auto entries = exchange_oids(transport, "public", effective_oids({}));
    ASSERT_TRUE(entries.ok()) << entries.error();
    ASSERT_EQ(entries->size(), 2U);
    EXPECT_EQ((*entries)[1].oid, "1.3.6.1.2.1.1.3.0");
}

TEST(SnmpExchange, AnEmptyCommunityIsSentAsAnEmptyString) {
    ScriptedTransport transport([](const Wire&, std::size_t) -> std::optional<Wire> {
        return message("", 0, {binding(sys_name_oid(), octets("x"))});
    });
    const auto entries = exchange_oids(transport, "", {"1.3.6.1.2.1.1.5.0"});
    ASSERT_TRUE(entries.ok()) << entries.error();
    ASSERT_EQ(transport.sent.size(), 1U);
    // 30 L 02 01 01 then the community: 04 00.
    EXPECT_EQ(transport.sent[0][5], 0x04);
    EXPECT_EQ(transport.sent[0][6], 0x00);
}

// ---------------------------------------------------------------- over a real socket

std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator()));
}

std::optional<Wire> answer_sys_name(const Wire& request) {
    return message("public", testing::request_id_of(request), {binding(sys_name_oid(), octets("loop"))});
}

constexpr auto short_timeout = 300ms;

TEST(SnmpSocket, AGetOverLoopbackReadsTheAgentsAnswers) {
    LoopbackAgent agent(answer_sys_name);
    const auto before = open_descriptors();
    const auto entries = snmp_get_blocking(agent.target(), "public", {"1.3.6.1.2.1.1.5.0", ".1.3.6.1.2.1.1.5.0"});
    ASSERT_TRUE(entries.ok()) << entries.error();
    EXPECT_EQ(*entries,
              (std::vector<SnmpEntry>{{"1.3.6.1.2.1.1.5.0", "loop"}, {"1.3.6.1.2.1.1.5.0", "loop"}}));
    EXPECT_EQ(agent.requests.load(), 2);
    EXPECT_EQ(open_descriptors(), before) << "the socket is closed at the end";
}

TEST(SnmpSocket, IPv6HostsAreReachedInTheirBracketedForm) {
    LoopbackAgent agent(answer_sys_name, LoopbackAgent::Family::V6);
    if (!agent.bound) GTEST_SKIP() << "no IPv6 loopback here";
    // The resolver takes the address without its brackets; the socket is
    // of the address's family.
    const auto entries = snmp_get_blocking(agent.target(), "public", {"1.3.6.1.2.1.1.5.0"});
    ASSERT_TRUE(entries.ok()) << entries.error();
    EXPECT_EQ(*entries, (std::vector<SnmpEntry>{{"1.3.6.1.2.1.1.5.0", "loop"}}));
}

TEST(SnmpSocket, FailuresCloseTheSocketToo) {
    struct Case {
        const char* what;
        LoopbackAgent::Answer answer;
        std::string error;
    };
    const Case cases[] = {
        {"a silent agent", [](const Wire&) -> std::optional<Wire> { return std::nullopt; }, "ReceiveError"},
        // A reply longer than the receive buffer is cut, and then fails its
        // own lengths.
        {"an answer of 5000 bytes",
         [](const Wire& request) -> std::optional<Wire> {
             return message("public", testing::request_id_of(request),
                            {binding(sys_name_oid(), octets(std::string(5000, 'x')))});
         },
         "AsnInvalidLen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackAgent agent(c.answer);
        const auto before = open_descriptors();
        const auto start = std::chrono::steady_clock::now();
        const auto entries = snmp_get_blocking(agent.target(), "public", effective_oids({}), short_timeout);
        ASSERT_FALSE(entries.ok());
        EXPECT_EQ(entries.error(), c.error);
        EXPECT_EQ(agent.requests.load(), 1) << "the first failure ends the call";
        EXPECT_LT(std::chrono::steady_clock::now() - start, short_timeout + 2s);
        EXPECT_EQ(open_descriptors(), before);
    }
}

TEST(SnmpSocket, AClosedPortIsAReceiveError) {
    // Bind a port and close it again: nothing listens there afterwards.
    std::string target;
    {
        LoopbackAgent agent([](const Wire&) -> std::optional<Wire> { return std::nullopt; });
        target = agent.target();
    }
    const auto entries = snmp_get_blocking(target, "public", {"1.3.6.1.2.1.1.5.0"}, short_timeout);
    ASSERT_FALSE(entries.ok());
    EXPECT_EQ(entries.error(), "ReceiveError");
}

boost::asio::awaitable<void> get_and_report(std::string target, runtime::OneshotSender<std::string> out) {
    auto getting = snmp_get_values(std::move(target), "public", {"1.3.6.1.2.1.1.5.0"});
    const auto entries = co_await std::move(getting);
    out.send(entries.ok() ? std::string("ok") : entries.error());
}

TEST(SnmpSocket, AHealthyAgentAnswersWhileEightCallsWaitForASilentOne) {
    // Eight gets to an agent that never answers hold their exchanges for
    // the whole receive timeout; a get to another agent must not queue
    // behind them.
    constexpr int silent_calls = 8;
    LoopbackAgent silent([](const Wire&) -> std::optional<Wire> { return std::nullopt; });
    LoopbackAgent healthy(answer_sys_name);
    auto& runtime = runtime::global_runtime();
    std::vector<runtime::OneshotReceiver<std::string>> waiting;
    for (int i = 0; i < silent_calls; ++i) {
        auto [done, result] = runtime::make_oneshot<std::string>();
        runtime::spawn(runtime.executor(), get_and_report(silent.target(), std::move(done)));
        waiting.push_back(std::move(result));
    }
    ASSERT_TRUE(testing::eventually([&] { return silent.requests.load() == silent_calls; }))
        << "every silent call is under way at once";

    const auto entries = testing::run_task(runtime, snmp_get_values(healthy.target(), "public", {"1.3.6.1.2.1.1.5.0"}));
    ASSERT_TRUE(entries.ok()) << entries.error();
    EXPECT_EQ(*entries, (std::vector<SnmpEntry>{{"1.3.6.1.2.1.1.5.0", "loop"}}));
    for (auto& each : waiting) {
        EXPECT_EQ(each.recv_until(std::chrono::steady_clock::now()).status, runtime::RecvStatus::Timeout)
            << "the healthy get answered only after a silent one had given up";
    }
    for (auto& each : waiting) EXPECT_EQ(testing::await_result(each, 3 * snmp_receive_timeout), "ReceiveError");
}

TEST(SnmpSocket, AHostRuleFailureOpensNoSocket) {
    const auto before = open_descriptors();
    const auto entries = snmp_get_blocking("a:b:c", "public", {"1.3.6.1.2.1.1.5.0"});
    ASSERT_FALSE(entries.ok());
    EXPECT_EQ(entries.error(), "invalid snmp host: a:b:c");
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace quorvel
