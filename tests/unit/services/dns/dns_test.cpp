#include "services/dns/dns.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/file_descriptor.hpp"
#include "base/record.hpp"
#include "runtime/runtime.hpp"
#include "services/network/dns_message.hpp"
#include "support/dns_wire.hpp"
#include "support/waiting.hpp"

namespace quorvel::dns_query {
namespace {

using Bytes = std::vector<std::uint8_t>;
using quorvel::testing::wire_name;

using quorvel::testing::put16;
using quorvel::testing::put32;

struct Rr {
    std::uint16_t type;
    Bytes data;
    std::uint32_t ttl = 300;
};

// A response to "q.example.test" with these answers, each owned by a
// pointer to the question name, and one authority record after them.
Bytes response(const std::vector<Rr>& answers) {
    Bytes out;
    put16(out, 0x4242);
    put16(out, 0x8180);
    put16(out, 1);
    put16(out, static_cast<std::uint16_t>(answers.size()));
    put16(out, 1);
    put16(out, 0);
    const auto question = wire_name({"q", "example", "test"});
    out.insert(out.end(), question.begin(), question.end());
    put16(out, dns::type_a);
    put16(out, dns::class_in);
    const auto record = [&](const Rr& rr) {
        put16(out, 0xc00c);
        put16(out, rr.type);
        put16(out, dns::class_in);
        put32(out, rr.ttl);
        put16(out, static_cast<std::uint16_t>(rr.data.size()));
        out.insert(out.end(), rr.data.begin(), rr.data.end());
    };
    for (const auto& answer : answers) record(answer);
    // Authority section: never part of the records.
    record(Rr{dns::type_ns, wire_name({"ns", "example", "test"}), 7});
    return out;
}

Bytes concat(std::vector<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes u16(std::uint16_t value) {
    Bytes out;
    put16(out, value);
    return out;
}

Bytes u32(std::uint32_t value) {
    Bytes out;
    put32(out, value);
    return out;
}

Bytes character_string(std::string_view text) {
    Bytes out(text.size() + 1);
    out[0] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), out.begin() + 1);
    return out;
}

TEST(DnsAnswerText, EachTypeRenderedAsUsersReadIt) {
    Bytes v6(16, 0);
    v6[0] = 0x20;
    v6[1] = 0x01;
    v6[2] = 0x0d;
    v6[3] = 0xb8;
    v6[15] = 0x01;
    struct Case {
        const char* what;
        Rr answer;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"A", {dns::type_a, {10, 77, 0, 30}}, "10.77.0.30"},
        {"AAAA in compressed form", {dns::type_aaaa, v6}, "2001:db8::1"},
        {"CNAME with its final dot", {dns::type_cname, wire_name({"www", "example", "test"})}, "www.example.test."},
        {"NS", {dns::type_ns, wire_name({"ns1", "example", "test"})}, "ns1.example.test."},
        {"PTR", {dns::type_ptr, wire_name({"host", "example", "test"})}, "host.example.test."},
        {"MX: preference, blank, exchange",
         {dns::type_mx, concat({u16(10), wire_name({"mail", "example", "test"})})},
         "10 mail.example.test."},
        {"SOA: two names and five numbers",
         {dns::type_soa, concat({wire_name({"ns1", "example", "test"}), wire_name({"admin", "example", "test"}),
                                 u32(2026122701), u32(3600), u32(600), u32(86400), u32(300)})},
         "ns1.example.test. admin.example.test. 2026122701 3600 600 86400 300"},
        // Strings joined with nothing between, no quotes, no escapes.
        {"TXT of two strings",
         {dns::type_txt, concat({character_string("v=spf1 "), character_string("-all")})},
         "v=spf1 -all"},
        {"TXT keeps quotes and backslashes as they are",
         {dns::type_txt, character_string(R"(say "hi" \o/)")},
         R"(say "hi" \o/)"},
        // Each string is decoded on its own: a bad byte becomes U+FFFD and
        // the valid UTF-8 around it survives.
        {"TXT with invalid UTF-8",
         {dns::type_txt, concat({character_string("caf\xc3\xa9"), character_string("\xff ok")})},
         "caf\xc3\xa9\xef\xbf\xbd ok"},
        {"TXT made of one empty string", {dns::type_txt, {0}}, ""},
    };
    for (const auto& c : cases) {
        const auto message = response({c.answer});
        const auto answer = answer_text(message);
        ASSERT_TRUE(answer) << c.what << ": " << answer.error();
        ASSERT_EQ(answer->records.size(), 1U) << c.what;
        EXPECT_EQ(answer->records[0], c.expected) << c.what;
        EXPECT_EQ(answer->ttl, 300U) << c.what;
    }
}

TEST(DnsAnswerText, CnameChainKeepsEveryRecordInOrderAndTheFirstTtl) {
    const auto message = response({
        {dns::type_cname, wire_name({"alias", "example", "test"}), 120},
        {dns::type_cname, wire_name({"host", "example", "test"}), 60},
        {dns::type_a, {10, 77, 0, 31}, 30},
    });
    const auto answer = answer_text(message);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->records, (std::vector<std::string>{"alias.example.test.", "host.example.test.", "10.77.0.31"}));
    EXPECT_EQ(answer->ttl, 120U);
}

TEST(DnsAnswerText, EmptyAnswerHasNoRecordsAndTtlZero) {
    // The authority record (TTL 7) must not leak into the answer.
    const auto answer = answer_text(response({}));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->records.empty());
    EXPECT_EQ(answer->ttl, 0U);
}

TEST(DnsAnswerText, StopsAtTheFirstRecordWithoutData) {
    const auto message = response({
        {dns::type_a, {10, 0, 0, 1}, 50},
        {dns::type_a, {}, 40},
        {dns::type_a, {10, 0, 0, 3}, 30},
    });
    const auto answer = answer_text(message);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->records, (std::vector<std::string>{"10.0.0.1"}));
    EXPECT_EQ(answer->ttl, 50U);
}

TEST(DnsAnswerText, TruncatedMessageIsAnError) {
    auto message = response({{dns::type_a, {10, 0, 0, 1}}});
    message.resize(message.size() - 20);
    EXPECT_FALSE(answer_text(message));
}

TEST(DnsRecordType, UpperCasedAndOneOfEight) {
    struct Case {
        const char* input;
        std::optional<std::uint16_t> code;
        std::string text_or_error;
    };
    const std::vector<Case> cases = {
        {"mx", dns::type_mx, "MX"},
        {"Aaaa", dns::type_aaaa, "AAAA"},
        {"txt", dns::type_txt, "TXT"},
        {"soa", dns::type_soa, "SOA"},
        {" MX", std::nullopt, "unsupported record type:  MX"},  // no trimming
        {"ANY", std::nullopt, "unsupported record type: ANY"},
        {"srv", std::nullopt, "unsupported record type: SRV"},
        {"", std::nullopt, "unsupported record type: "},
        // Full Unicode upper-casing, echoed in the error.
        {"stra\xc3\x9f"
         "e",
         std::nullopt, "unsupported record type: STRASSE"},
    };
    for (const auto& c : cases) {
        const auto type = parse_record_type(c.input);
        if (c.code) {
            ASSERT_TRUE(type) << c.input << ": " << type.error();
            EXPECT_EQ(type->code, *c.code) << c.input;
            EXPECT_EQ(type->text, c.text_or_error) << c.input;
        } else {
            ASSERT_FALSE(type) << c.input;
            EXPECT_EQ(type.error(), c.text_or_error) << c.input;
        }
    }
    EXPECT_EQ(supported_types().size(), 8U);
}

TEST(DnsServerText, EveryRuleAndBothErrorForms) {
    struct Case {
        const char* input;
        const char* address;  // null: an error
        std::uint16_t port;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"10.77.0.30", "10.77.0.30", 53, nullptr},
        {"10.77.0.30:5353", "10.77.0.30", 5353, nullptr},
        {"10.77.0.30:053", "10.77.0.30", 53, nullptr},
        {"10.77.0.30:000000000000000000053", "10.77.0.30", 53, nullptr},  // zeros, however many
        {"[fd00::30]:5353", "fd00::30", 5353, nullptr},
        {"fd00::30", "fd00::30", 53, nullptr},
        // A bare IPv6 address whose last group looks like a port is still
        // an address.
        {"::1:5353", "::1:5353", 53, nullptr},
        {"[fd00::30]", "fd00::30", 53, nullptr},
        {"[[10.77.0.30]]", "10.77.0.30", 53, nullptr},
        // Bracketed IPv4 with a port, and a "+" before the port.
        {"[10.77.0.30]:5353", "10.77.0.30", 5353, nullptr},
        {"10.77.0.30:+53", "10.77.0.30", 53, nullptr},
        {"10.77.0.30:0", "10.77.0.30", 0, nullptr},
        // The port is checked once the address is one: the whole text.
        {"10.77.0.30:99999", nullptr, 0, "invalid server: 10.77.0.30:99999"},
        {"10.77.0.30:", nullptr, 0, "invalid server: 10.77.0.30:"},
        {"10.77.0.30:5x", nullptr, 0, "invalid server: 10.77.0.30:5x"},
        {"[fd00::30]:-1", nullptr, 0, "invalid server: [fd00::30]:-1"},
        // No address at all: the parser's text, never the user's.
        {"dns.example.test", nullptr, 0, "invalid server: invalid socket address syntax"},
        {"dns.example.test:53", nullptr, 0, "invalid server: invalid socket address syntax"},
        {"10.77.0", nullptr, 0, "invalid server: invalid socket address syntax"},
        {"010.77.0.30", nullptr, 0, "invalid server: invalid socket address syntax"},
    };
    for (const auto& c : cases) {
        const auto server = parse_dns_server(c.input);
        if (c.address != nullptr) {
            ASSERT_TRUE(server) << c.input << ": " << server.error();
            EXPECT_EQ(server->address, boost::asio::ip::make_address(c.address)) << c.input;
            EXPECT_EQ(server->port, c.port) << c.input;
        } else {
            ASSERT_FALSE(server) << c.input;
            EXPECT_EQ(server.error(), c.error) << c.input;
        }
    }
    // A NUL does not cut the text short into an address.
    for (const std::string_view nul : {std::string_view("10.77.0.30\0", 11), std::string_view("10.77.0.30\0:53", 14),
                                       std::string_view("[fd00::30\0]:53", 15)}) {
        const auto server = parse_dns_server(nul);
        ASSERT_FALSE(server) << server->address.to_string();
        EXPECT_EQ(server.error(), "invalid server: invalid socket address syntax");
    }
}

TEST(DnsQueryArgs, DecodesWithServerOptional) {
    struct Case {
        Json input;
        std::optional<std::string> server;
        std::string error;
    };
    const std::vector<Case> cases = {
        {Json::object({{"name", "a"}, {"recordType", "A"}}), std::nullopt, ""},
        {Json::object({{"name", "a"}, {"recordType", "A"}, {"server", nullptr}}), std::nullopt, ""},
        {Json::object({{"name", "a"}, {"recordType", "A"}, {"server", "10.0.0.1"}}), "10.0.0.1", ""},
        {Json::array({"a", "A"}), std::nullopt, ""},
        {Json::array({"a", "A", "10.0.0.1"}), "10.0.0.1", ""},
        {Json::object({{"name", "a"}}), std::nullopt, "missing field `recordType`"},
        {Json::array({"a"}), std::nullopt, "invalid length 1, expected struct DnsQueryArgs with 3 elements"},
        {Json::object({{"name", "a"}, {"recordType", 1}}), std::nullopt,
         "invalid type: integer `1`, expected a string"},
        {Json(nullptr), std::nullopt, "invalid type: null, expected struct DnsQueryArgs"},
    };
    for (const auto& c : cases) {
        const auto args = decode_value<DnsQueryArgs>(c.input);
        if (c.error.empty()) {
            ASSERT_TRUE(args) << c.input.dump() << ": " << args.error();
            EXPECT_EQ(args->server, c.server) << c.input.dump();
        } else {
            ASSERT_FALSE(args) << c.input.dump();
            EXPECT_EQ(args.error(), c.error) << c.input.dump();
        }
    }
}

TEST(DnsQueryResult, KeysInOrder) {
    DnsQueryResult result{" a ", "MX", 60, {"10 mx.a."}, 12};
    EXPECT_EQ(to_json_text(encode_value(result)),
              R"({"name":" a ","recordType":"MX","ttl":60,"records":["10 mx.a."],"latencyMs":12})");
}

TEST(ResolvConfLimits, OptionsWithinTheLibraryBounds) {
    using std::chrono::milliseconds;
    struct Case {
        const char* text;
        milliseconds timeout;
        int attempts;
    };
    const std::vector<Case> cases = {
        {"nameserver 10.77.0.1\n", 5000ms, 2},
        {"options timeout:1 attempts:3\n", 1000ms, 3},
        {"options ndots:2 timeout:3\noptions attempts:1\n", 3000ms, 1},
        {"options timeout:99 attempts:9\n", 30000ms, 5},
        {"options timeout:0 attempts:0\n", 1000ms, 1},
        {"# options timeout:1\noptions timeout:x\n", 5000ms, 2},
    };
    for (const auto& c : cases) {
        const auto limits = resolv_conf_limits(c.text);
        EXPECT_EQ(limits.timeout, c.timeout) << c.text;
        EXPECT_EQ(limits.attempts, c.attempts) << c.text;
    }
}

TEST(DnsName, InternationalNamesGoOutInAsciiForm) {
    EXPECT_EQ(ascii_name("b\xc3\xbc"
                         "cher.example"),
              "xn--bcher-kva.example");
    EXPECT_EQ(ascii_name(" web.lan.test "), " web.lan.test ");  // passed on unchanged
    EXPECT_EQ(ascii_name("30.0.77.10.in-addr.arpa"), "30.0.77.10.in-addr.arpa");
}

}  // namespace
}  // namespace quorvel::dns_query

namespace quorvel::dns_query {
namespace {

// A name server on loopback that counts questions and, when asked to,
// answers each with one A record of 10.0.0.1, keeping the question's name.
class LoopbackServer {
public:
    explicit LoopbackServer(bool answers) : m_socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);  // NOLINT: sockets API
        socklen_t length = sizeof address;
        ::getsockname(m_socket.get(), reinterpret_cast<sockaddr*>(&address), &length);  // NOLINT: sockets API
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, answers] { serve(answers); });
    }
    ~LoopbackServer() {
        m_stop = true;
        m_thread.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return m_port; }
    [[nodiscard]] int questions() const { return m_questions.load(); }
    std::string last_name() {
        const std::scoped_lock lock(m_mutex);
        return m_last_name;
    }

private:
    void serve(bool answers) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_stop && std::chrono::steady_clock::now() < give_up) {
            pollfd ready{m_socket.get(), POLLIN, 0};
            if (::poll(&ready, 1, 20) != 1) continue;
            std::array<std::uint8_t, 512> query{};
            sockaddr_in from{};
            socklen_t from_length = sizeof from;
            const auto got = ::recvfrom(m_socket.get(), query.data(), query.size(), 0,
                                        reinterpret_cast<sockaddr*>(&from), &from_length);  // NOLINT: sockets API
            if (got < static_cast<ssize_t>(dns::header_bytes)) continue;
            ++m_questions;
            const std::span<const std::uint8_t> bytes(query.data(), static_cast<std::size_t>(got));
            std::size_t used = 0;
            auto name = dns::expand_name(bytes, dns::header_bytes, used);
            if (!name) continue;
            {
                const std::scoped_lock lock(m_mutex);
                m_last_name = *name;
            }
            if (!answers) continue;
            Bytes reply(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(dns::header_bytes + used + 4));
            reply[2] = 0x81;  // a response, recursion desired
            reply[3] = 0x80;  // recursion available, no error
            reply[6] = 0;     // one answer
            reply[7] = 1;
            for (std::size_t i = 8; i < dns::header_bytes; ++i) reply[i] = 0;
            const Bytes answer =
                concat({u16(0xc00c), u16(dns::type_a), u16(dns::class_in), u32(60), u16(4), {10, 0, 0, 1}});
            reply.insert(reply.end(), answer.begin(), answer.end());
            ::sendto(m_socket.get(), reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from),
                     from_length);  // NOLINT: sockets API
        }
    }

    FileDescriptor m_socket;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_questions{0};
    std::mutex m_mutex;
    std::string m_last_name;  // under m_mutex
    std::thread m_thread;
};

QueryPlan loopback_plan(std::uint16_t port, std::chrono::milliseconds timeout) {
    QueryPlan plan;
    plan.server = network::DnsServer{boost::asio::ip::make_address("127.0.0.1"), port};
    plan.timeout = timeout;
    plan.attempts = server_attempts;
    return plan;
}

TEST(DnsQueryLoopback, InternationalNameAskedInAsciiAndEchoedAsTyped) {
    using namespace std::chrono_literals;
    LoopbackServer server(true);
    runtime::Runtime runtime(2);
    const std::string typed =
        "b\xc3\xbc"
        "cher.example";
    const auto result =
        testing::run_task(runtime, run_query(DnsQueryArgs{typed, "a", std::nullopt}, RecordType{"A", dns::type_a},
                                             loopback_plan(server.port(), 2000ms)));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(server.last_name(), "xn--bcher-kva.example");
    EXPECT_EQ(result->name, typed);
    EXPECT_EQ(result->record_type, "A");
    EXPECT_EQ(result->records, std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(result->ttl, 60U);
    EXPECT_EQ(server.questions(), 1);
}

TEST(DnsQueryLoopback, ANameWithANulIsRefusedAndNeverAsked) {
    // Read as a C string the name would end at the NUL: "ok" would be asked
    // and its answer shown for the whole text.
    using namespace std::chrono_literals;
    using namespace std::string_literals;
    LoopbackServer server(true);
    runtime::Runtime runtime(2);
    // The last one is converted to its ASCII form before it is asked.
    for (const std::string& name : {"ok\0evil.test"s, "\0"s, "ok.test\0"s, "b\xc3\xbc" "cher\0.example"s}) {
        const auto result = testing::run_task(
            runtime, run_query(DnsQueryArgs{name, "A", std::nullopt}, RecordType{"A", dns::type_a},
                               loopback_plan(server.port(), 2000ms)));
        ASSERT_FALSE(result) << "answered for " << name.size() << " bytes";
        EXPECT_EQ(result.error(), "Misformatted domain name");
    }
    EXPECT_EQ(server.questions(), 0);
}

TEST(DnsQueryTimeout, TwoAttemptsOfTheSameLength) {
    using namespace std::chrono_literals;
    LoopbackServer server(false);
    runtime::Runtime runtime(2);
    const auto plan = loopback_plan(server.port(), 300ms);
    const auto started = std::chrono::steady_clock::now();
    const auto result = testing::run_task(
        runtime, run_query(DnsQueryArgs{"web.lan.test", "A", std::nullopt}, RecordType{"A", dns::type_a}, plan));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_TRUE(network::is_dns_timeout(result.error())) << result.error();
    EXPECT_TRUE(testing::eventually([&] { return server.questions() == 2; }, 1s)) << server.questions();
    // Two tries of 300 ms; a doubled second try would take 900 ms.
    EXPECT_GE(took, 550ms);
    EXPECT_LT(took, 850ms);
}

}  // namespace
}  // namespace quorvel::dns_query
