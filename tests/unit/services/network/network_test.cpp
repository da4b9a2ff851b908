// Everything here stays on loopback: listeners and the fake name server on
// 127.0.0.1, echoes to 127.0.0.1, and no host name is ever looked up.
#include "services/network/network.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "services/network/dns_message.hpp"
#include "support/waiting.hpp"
#include "support/dns_wire.hpp"

namespace quorvel::network {
namespace {

using quorvel::testing::run_task;

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t test_workers = 2;
constexpr auto ping_timeout = 2s;
constexpr auto fake_server_lifetime = 5s;  // the fake server ends by itself after this
constexpr auto poll_step_ms = 20;
constexpr auto slow_answer = 1200ms;       // past the 800 ms bound
constexpr auto lookup_slack = 400ms;       // how late the bound may end under sanitizers

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    [[nodiscard]] int get() const { return m_fd; }

private:
    int m_fd;
};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::uint16_t bound_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);  // NOLINT: the sockets API
    return ntohs(address.sin_port);
}

// A TCP listener on 127.0.0.1 with a kernel-chosen port.
std::pair<std::unique_ptr<Fd>, std::uint16_t> listener(int backlog) {
    auto fd = std::make_unique<Fd>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto address = loopback(0);
    EXPECT_EQ(::bind(fd->get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);  // NOLINT
    EXPECT_EQ(::listen(fd->get(), backlog), 0);
    const auto port = bound_port(fd->get());
    return {std::move(fd), port};
}

// ------------------------------------------------------------------ pure

TEST(NetworkIdent, WrapsPastTheTopAndNeverGivesZero) {
    std::atomic<std::uint16_t> counter{65534};
    EXPECT_EQ(next_ident_from(counter), 65534);
    EXPECT_EQ(next_ident_from(counter), 65535);
    EXPECT_EQ(next_ident_from(counter), 1);  // 0 skipped
    EXPECT_EQ(next_ident_from(counter), 2);

    std::atomic<std::uint16_t> fresh{1};
    for (int i = 0; i < 3 * 65536; ++i) ASSERT_NE(next_ident_from(fresh), 0) << i;
    EXPECT_NE(next_icmp_ident(), 0);
}

TEST(NetworkRoundTrip, KernelStampsWhenTheyAgreeWithTheSteadyClock) {
    const auto t0 = Clock::time_point{} + 1000s;
    const WallTime w0 = 1'700'000'000s;
    struct Row {
        const char* what;
        std::optional<WallTime> sent_kernel;  // after w0
        std::optional<WallTime> received_kernel;
        Clock::duration steady;  // from the send's clock reading to the wake
        Clock::duration expected;
        StampSource sent_by;
        StampSource received_by;
    };
    const std::vector<Row> rows = {
        {"both stamps", w0 + 20us, w0 + 70us, 900us, 50us, StampSource::Kernel, StampSource::Kernel},
        {"no transmit stamp: the clock before the send", std::nullopt, w0 + 70us, 900us, 70us, StampSource::Clock,
         StampSource::Kernel},
        {"no receive stamp: the steady span", w0 + 20us, std::nullopt, 900us, 900us, StampSource::Clock,
         StampSource::Clock},
        // The wall clock was stepped between send and receive.
        {"receive stamp before the send", std::nullopt, w0 - 5s, 900us, 900us, StampSource::Clock,
         StampSource::Clock},
        {"receive stamp far beyond the wake", std::nullopt, w0 + 3s, 900us, 900us, StampSource::Clock,
         StampSource::Clock},
        // A transmit stamp that cannot be this request's is not used.
        {"transmit stamp before the send", w0 - 1s, w0 + 70us, 900us, 70us, StampSource::Clock, StampSource::Kernel},
        {"transmit stamp after the reply", w0 + 80us, w0 + 70us, 900us, 70us, StampSource::Clock,
         StampSource::Kernel},
    };
    for (const auto& row : rows) {
        EchoStamps stamps;
        stamps.sent_steady = t0;
        stamps.sent_wall = w0;
        stamps.sent_kernel = row.sent_kernel;
        stamps.received_steady = t0 + row.steady;
        stamps.received_kernel = row.received_kernel;
        const auto measured = measure_round_trip(stamps);
        EXPECT_EQ(measured.value, row.expected) << row.what;
        EXPECT_EQ(measured.sent_by, row.sent_by) << row.what;
        EXPECT_EQ(measured.received_by, row.received_by) << row.what;
    }
}

TEST(NetworkLiteral, ParsesAddressesWithoutLookup) {
    EXPECT_EQ(parse_address_literal("192.168.1.10"), asio::ip::make_address("192.168.1.10"));
    EXPECT_EQ(parse_address_literal("[fe80::1]"), asio::ip::make_address("fe80::1"));
    EXPECT_EQ(parse_address_literal("::1"), asio::ip::make_address("::1"));
    for (const char* not_literal : {"printer", "", " 10.0.0.1", "[10.0.0.1]", "[fe80::1", "10.0.0.1:80"}) {
        EXPECT_EQ(parse_address_literal(not_literal), std::nullopt) << not_literal;
    }
    // A NUL would cut the text short for the C parsers behind both roads.
    using namespace std::string_literals;
    for (const auto& with_nul : {"127.0.0.1\0.5"s, "::1\0x"s, "localhost\0.evil"s}) {
        EXPECT_EQ(parse_address_literal(with_nul), std::nullopt);
    }
    runtime::Runtime runtime(test_workers);
    const auto resolved = run_task(runtime, resolve_target("[fe80::1]", &runtime));
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, asio::ip::make_address("fe80::1"));
    for (const auto& with_nul : {"127.0.0.1\0.5"s, "localhost\0.evil"s}) {
        const auto refused = run_task(runtime, resolve_target(with_nul, &runtime));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "resolve failed: Name or service not known");
    }
}

TEST(NetworkResolvConf, FirstNameServer) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"nameserver 10.0.0.53\nnameserver 10.0.0.54\n", "10.0.0.53"},
        {"# nameserver 1.1.1.1\nsearch lan\noptions ndots:2\nnameserver 192.168.1.1 ; home\n", "192.168.1.1"},
        {"nameserver fe80::1%eth0\n", "fe80::1"},
        {"nameserver bogus\nnameserver ::1\n", "::1"},
        {"domain lan\n", std::nullopt},
        {"", std::nullopt},
        {"nameservers 10.0.0.1\n", std::nullopt},
    };
    for (const auto& row : cases) {
        const auto server = first_name_server(row.text);
        if (!row.expected) {
            EXPECT_FALSE(server) << row.text;
            continue;
        }
        ASSERT_TRUE(server) << row.text;
        EXPECT_EQ(server->address.to_string(), *row.expected);
        EXPECT_EQ(server->port, 53);
    }
}

// ------------------------------------------------------------------ TCP

TEST(NetworkTcp, ConnectedToAListenerWithFractionalLatency) {
    runtime::Runtime runtime(test_workers);
    auto [fd, port] = listener(8);
    const auto outcome = run_task(runtime, tcp_connect("127.0.0.1", port, 2s));
    EXPECT_EQ(outcome.kind, ConnectOutcome::Kind::Connected);
    EXPECT_GT(outcome.latency_ms, 0.0);
    EXPECT_LT(outcome.latency_ms, 2000.0);
}

TEST(NetworkTcp, RefusedByAClosedPort) {
    runtime::Runtime runtime(test_workers);
    std::uint16_t port = 0;
    {
        auto [fd, chosen] = listener(1);
        port = chosen;
    }  // closed again: nothing listens there now
    const auto outcome = run_task(runtime, tcp_connect("127.0.0.1", port, 2s));
    EXPECT_EQ(outcome.kind, ConnectOutcome::Kind::Refused);
}

TEST(NetworkTcp, FailedWhenTheDeadlinePassesFirst) {
    // A listener whose accept queue is full drops further SYNs, so the
    // connect neither completes nor fails before our deadline.
    runtime::Runtime runtime(test_workers);
    auto [fd, port] = listener(0);
    std::vector<std::unique_ptr<Fd>> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(std::make_unique<Fd>(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)));
        auto address = loopback(port);
        ::connect(fillers.back()->get(), reinterpret_cast<sockaddr*>(&address), sizeof address);  // NOLINT
    }
    std::this_thread::sleep_for(50ms);  // let the handshakes of the fillers settle
    constexpr auto deadline = 300ms;
    const auto start = Clock::now();
    const auto outcome = run_task(runtime, tcp_connect("127.0.0.1", port, deadline));
    const auto took = Clock::now() - start;
    EXPECT_EQ(outcome.kind, ConnectOutcome::Kind::Failed);
    EXPECT_GE(took, deadline);
    EXPECT_LT(took, deadline + 1s);
}

// ------------------------------------------------------------------ ICMP

void expect_loopback_echoes(IcmpClient& client, runtime::Runtime& runtime) {
    const auto rtt = run_task(runtime, icmp_ping(client, asio::ip::address_v4::loopback(), ping_timeout));
    ASSERT_TRUE(rtt);
    EXPECT_GE(*rtt, 0.0);
    EXPECT_LT(*rtt, 2000.0);

    // Concurrent echoes on one client each get their own reply.
    constexpr int concurrent = 16;
    std::vector<runtime::OneshotReceiver<std::optional<double>>> results;
    for (int i = 0; i < concurrent; ++i) {
        auto [report, result] = runtime::make_oneshot<std::optional<double>>();
        runtime::spawn(runtime.executor(),
                       [](IcmpClient& shared, runtime::OneshotSender<std::optional<double>> out) -> asio::awaitable<void> {
                           out.send(co_await icmp_ping(shared, asio::ip::address_v4::loopback(), ping_timeout));
                       }(client, std::move(report)));
        results.push_back(std::move(result));
    }
    for (auto& result : results) EXPECT_TRUE(testing::await_result(result, 10s));

    // A time-to-live of its own per request still reaches loopback.
    EchoRequest request;
    request.destination = asio::ip::address_v4::loopback();
    request.identifier = next_icmp_ident();
    request.sequence = request.identifier;
    request.ttl = 1;
    request.timeout = ping_timeout;
    const auto reply = run_task(runtime, client.echo(request));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->kind, icmp::MessageKind::EchoReply);
    EXPECT_EQ(reply->responder, asio::ip::address_v4::loopback());
    // Both ends from the kernel's stamps (loopback stamps what it sends),
    // not from our clock after the wake.
    EXPECT_EQ(reply->received_by, StampSource::Kernel);
    EXPECT_EQ(reply->sent_by, StampSource::Kernel);
}

TEST(NetworkIcmp, DatagramSocketEchoesLoopback) {
    runtime::Runtime runtime(test_workers);
    auto client = IcmpClient::create(runtime.executor(), IcmpSettings{IcmpSocketKind::Datagram, false, {}, {}, {}});
    if (!client) GTEST_SKIP() << "datagram ICMP sockets are not allowed here: " << client.error();
    EXPECT_EQ((*client)->kind(), IcmpSocketKind::Datagram);
    expect_loopback_echoes(**client, runtime);
}

TEST(NetworkIcmp, RawSocketEchoesLoopback) {
    runtime::Runtime runtime(test_workers);
    auto client = IcmpClient::create(runtime.executor(), IcmpSettings{IcmpSocketKind::Raw, false, {}, {}, {}});
    if (!client) GTEST_SKIP() << "raw ICMP sockets need privilege: " << client.error();
    EXPECT_EQ((*client)->kind(), IcmpSocketKind::Raw);
    expect_loopback_echoes(**client, runtime);
}

TEST(NetworkIcmp, EchoTimesOutAndForgetsItsWaiter) {
    runtime::Runtime runtime(test_workers);
    auto client = IcmpClient::create(runtime.executor(), IcmpSettings{});
    if (!client) GTEST_SKIP() << client.error();
    // A zero timeout ends before any reply can be read; the same key must be
    // usable again at once, so the waiter was forgotten.
    EchoRequest request;
    request.destination = asio::ip::address_v4::loopback();
    request.identifier = 4242;
    request.sequence = 4242;
    request.timeout = 0ms;
    // Loopback may still answer inside a zero wait; either way the waiter
    // must be gone afterwards.
    const auto first = run_task(runtime, (*client)->echo(request));
    if (!first) {
        EXPECT_EQ(first.error(), "timed out");
    }
    request.timeout = ping_timeout;
    const auto answered = run_task(runtime, (*client)->echo(request));
    EXPECT_TRUE(answered) << answered.error();
}

TEST(NetworkIcmp, Ipv6TargetYieldsNone) {
    runtime::Runtime runtime(test_workers);
    EXPECT_EQ(run_task(runtime, icmp_ping("::1", ping_timeout)), std::nullopt);
}

// ------------------------------------------------------------------ reverse DNS

enum class ServerMode { Ptr, CnameFirst, TwoDots, Slow, NoSuchName, FormErr, ServFail, NotImp, Refused };

// The response code a mode answers with (only NoSuchName and the error
// modes carry one).
std::uint16_t rcode_of(ServerMode mode) {
    switch (mode) {
    case ServerMode::FormErr: return 1;
    case ServerMode::ServFail: return 2;
    case ServerMode::NoSuchName: return 3;
    case ServerMode::NotImp: return 4;
    case ServerMode::Refused: return 5;
    default: return 0;
    }
}

// A name server on 127.0.0.1 that answers every query after its mode, for a
// bounded time, and records the names asked.
class FakeNameServer {
public:
    explicit FakeNameServer(ServerMode mode)
        : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), m_mode(mode) {
        auto address = loopback(0);
        EXPECT_EQ(::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);  // NOLINT
        m_port = bound_port(m_fd.get());
        m_thread = std::thread([this] { serve(); });
    }
    FakeNameServer(const FakeNameServer&) = delete;
    FakeNameServer& operator=(const FakeNameServer&) = delete;
    ~FakeNameServer() {
        m_stop = true;
        m_thread.join();
    }

    [[nodiscard]] DnsServer server() const { return DnsServer{asio::ip::address_v4::loopback(), m_port}; }
    [[nodiscard]] std::vector<std::string> asked() {
        const std::scoped_lock lock(m_mutex);
        return m_asked;
    }

private:
    static void put16(Bytes& out, std::uint16_t value) {
        out.push_back(static_cast<std::uint8_t>(value >> 8U));
        out.push_back(static_cast<std::uint8_t>(value & 0xffU));
    }
    static Bytes name(const std::vector<std::string>& labels) { return testing::wire_name(labels); }
    static void answer(Bytes& out, std::uint16_t type, const Bytes& data) {
        put16(out, 0xc00c);
        put16(out, type);
        put16(out, dns::class_in);
        put16(out, 0);
        put16(out, 30);
        put16(out, static_cast<std::uint16_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
    }

    Bytes reply_to(const Bytes& query) {
        const auto parsed = dns::parse_message(query);
        if (!parsed || parsed->questions.size() != 1) return {};
        {
            const std::scoped_lock lock(m_mutex);
            m_asked.push_back(parsed->questions[0].name);
        }
        std::size_t question_end = dns::header_bytes;
        std::size_t used = 0;
        if (!dns::expand_name(query, question_end, used)) return {};
        question_end += used + 4;
        Bytes out(query.begin(), query.begin() + 2);
        const auto rcode = rcode_of(m_mode);
        put16(out, 0x8180 | rcode);
        put16(out, 1);
        put16(out, rcode != 0 ? 0 : (m_mode == ServerMode::CnameFirst ? 2 : 1));
        put16(out, 0);
        put16(out, 0);
        out.insert(out.end(), query.begin() + dns::header_bytes,
                   query.begin() + static_cast<std::ptrdiff_t>(question_end));
        switch (m_mode) {
        case ServerMode::Ptr:
        case ServerMode::Slow:
            answer(out, dns::type_ptr, name({"host", "example", "lan"}));
            break;
        case ServerMode::CnameFirst:
            answer(out, dns::type_cname, name({"alias", "example", "lan"}));
            answer(out, dns::type_ptr, name({"host", "example", "lan"}));
            break;
        case ServerMode::TwoDots:
            answer(out, dns::type_ptr, name({"host", "lan."}));
            break;
        default:
            break;
        }
        return out;
    }

    void serve() {
        const auto give_up = Clock::now() + fake_server_lifetime;
        while (!m_stop && Clock::now() < give_up) {
            pollfd ready{m_fd.get(), POLLIN, 0};
            if (::poll(&ready, 1, poll_step_ms) <= 0) continue;
            Bytes query(512);
            sockaddr_in from{};
            socklen_t from_length = sizeof from;
            const auto got = ::recvfrom(m_fd.get(), query.data(), query.size(), 0,
                                        reinterpret_cast<sockaddr*>(&from), &from_length);  // NOLINT
            if (got <= 0) continue;
            query.resize(static_cast<std::size_t>(got));
            const auto out = reply_to(query);
            if (out.empty()) continue;
            if (m_mode == ServerMode::Slow) std::this_thread::sleep_for(slow_answer);
            ::sendto(m_fd.get(), out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from),  // NOLINT
                     from_length);
        }
    }

    Fd m_fd;
    ServerMode m_mode;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_asked;
    std::thread m_thread;
};

struct LookupCase {
    const char* what;
    ServerMode mode;
    const char* address;
    std::optional<std::string> expected;
    const char* asked;  // the query name the server saw, or null for none
};

TEST(NetworkReverse, LookupAgainstAFakeServer) {
    const std::vector<LookupCase> cases = {
        {"ptr", ServerMode::Ptr, "10.1.2.3", "host.example.lan", "3.2.1.10.in-addr.arpa"},
        {"alias first", ServerMode::CnameFirst, "10.1.2.3", "alias.example.lan", "3.2.1.10.in-addr.arpa"},
        {"both dots go", ServerMode::TwoDots, "10.1.2.3", "host.lan", "3.2.1.10.in-addr.arpa"},
        {"no such name", ServerMode::NoSuchName, "10.1.2.3", std::nullopt, "3.2.1.10.in-addr.arpa"},
        {"ipv6", ServerMode::Ptr, "2001:db8::1", "host.example.lan",
         "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa"},
        {"no address, no query", ServerMode::Ptr, "printer", std::nullopt, nullptr},
    };
    for (const auto& row : cases) {
        runtime::Runtime runtime(test_workers);
        FakeNameServer server(row.mode);
        auto resolver = DnsResolver::create(runtime.executor(), server.server());
        ASSERT_TRUE(resolver) << resolver.error();
        EXPECT_EQ(run_task(runtime, reverse_lookup(*resolver, row.address)), row.expected) << row.what;
        const auto asked = server.asked();
        if (row.asked == nullptr) {
            EXPECT_TRUE(asked.empty()) << row.what;
        } else {
            ASSERT_EQ(asked.size(), 1U) << row.what;  // one attempt
            EXPECT_EQ(asked[0], row.asked) << row.what;
        }
        resolver = make_error("dropped");  // the resolver goes before the runtime
        std::this_thread::sleep_for(20ms);
    }
}

TEST(NetworkDns, AnAnsweredErrorIsNamedNotTakenForSilence) {
    // Each an answer the server gave: none is "Could not contact DNS
    // servers", which means no server answered at all.
    const std::vector<std::pair<ServerMode, std::string>> cases = {
        {ServerMode::ServFail, "the server answered SERVFAIL (server failure)"},
        {ServerMode::Refused, "the server answered REFUSED (query refused)"},
        {ServerMode::FormErr, "the server answered FORMERR (format error)"},
        {ServerMode::NotImp, "the server answered NOTIMP (not implemented)"},
        {ServerMode::NoSuchName, "Domain name not found"},
    };
    for (const auto& [mode, text] : cases) {
        runtime::Runtime runtime(test_workers);
        FakeNameServer server(mode);
        auto resolver = DnsResolver::create(runtime.executor(), server.server(), 2000ms, true);
        ASSERT_TRUE(resolver) << resolver.error();
        const auto answer = run_task(runtime, (*resolver)->query("host.example.lan", dns::type_a));
        ASSERT_FALSE(answer) << text;
        EXPECT_EQ(answer.error(), text);
        EXPECT_FALSE(is_dns_timeout(answer.error()));
        EXPECT_EQ(server.asked(), std::vector<std::string>{"host.example.lan"}) << text;
        resolver = make_error("dropped");
        std::this_thread::sleep_for(20ms);
    }
}

TEST(NetworkDns, ANameWithANulIsNeverAsked) {
    runtime::Runtime runtime(test_workers);
    FakeNameServer server(ServerMode::Ptr);
    auto resolver = DnsResolver::create(runtime.executor(), server.server());
    ASSERT_TRUE(resolver) << resolver.error();
    const auto answer = run_task(runtime, (*resolver)->query(std::string("ok\0evil.test", 12), dns::type_ptr));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Misformatted domain name");
    EXPECT_TRUE(server.asked().empty());
    resolver = make_error("dropped");
    std::this_thread::sleep_for(20ms);
}

TEST(NetworkReverse, SlowServerYieldsNoneWithinTheBound) {
    runtime::Runtime runtime(test_workers);
    FakeNameServer server(ServerMode::Slow);
    auto resolver = DnsResolver::create(runtime.executor(), server.server());
    ASSERT_TRUE(resolver) << resolver.error();
    const auto start = Clock::now();
    EXPECT_EQ(run_task(runtime, reverse_lookup(*resolver, "10.1.2.3")), std::nullopt);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, reverse_lookup_timeout - 50ms);
    EXPECT_LT(took, reverse_lookup_timeout + lookup_slack);
    resolver = make_error("dropped");
    std::this_thread::sleep_for(20ms);
}

TEST(NetworkReverse, NoResolverYieldsNone) {
    runtime::Runtime runtime(test_workers);
    EXPECT_EQ(run_task(runtime, reverse_lookup(std::shared_ptr<DnsResolver>{}, "10.1.2.3")), std::nullopt);
}

}  // namespace
}  // namespace quorvel::network
