// The HTTP transfers against a scripted server on loopback: what goes out,
// where reading stops, and that a waiter that gives up lets go of the
// connection.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/cancellation_signal.hpp>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "services/bandwidth/bandwidth.hpp"
#include "services/http_probe/http_probe.hpp"
#include "support/waiting.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

constexpr int poll_step_ms = 20;
constexpr auto server_lifetime = 15s;

// Answers each connection with what `respond` returns for the request head,
// then keeps the connection open (a stalled body) until `hold` passes or the
// client goes. Records every request head and whether the client closed.
class ScriptedServer {
public:
    struct Reply {
        std::string bytes;
        std::chrono::milliseconds hold{0};
        bool stream_forever = false;  // after `bytes`, send zeros until the client goes
    };
    using Respond = std::function<Reply(const std::string& head)>;

    explicit ScriptedServer(Respond respond) : m_respond(std::move(respond)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);  // NOLINT: sockets API
        ::listen(m_listener, 8);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);  // NOLINT: sockets API
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    [[nodiscard]] std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    std::vector<std::string> heads() {
        const std::scoped_lock lock(m_mutex);
        return m_heads;
    }
    [[nodiscard]] int closed_by_client() const { return m_closed_by_client.load(); }

private:
    void serve() {
        const auto give_up = std::chrono::steady_clock::now() + server_lifetime;
        while (!m_stop && std::chrono::steady_clock::now() < give_up) {
            pollfd ready{m_listener, POLLIN, 0};
            if (::poll(&ready, 1, poll_step_ms) != 1) continue;
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            handle(client, give_up);
            ::close(client);
        }
    }

    // Reads one request head (and a body of its Content-Length), answers.
    void handle(int client, std::chrono::steady_clock::time_point give_up) {
        for (;;) {
            std::string head;
            if (!read_head(client, head, give_up)) return;
            {
                const std::scoped_lock lock(m_mutex);
                m_heads.push_back(head);
            }
            const Reply reply = m_respond(head);
            ::send(client, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
            if (reply.stream_forever) {
                const std::string zeros(16384, '\0');
                while (!m_stop && std::chrono::steady_clock::now() < give_up) {
                    if (::send(client, zeros.data(), zeros.size(), MSG_NOSIGNAL) < 0) {
                        ++m_closed_by_client;
                        return;
                    }
                }
                return;
            }
            const auto until = std::chrono::steady_clock::now() + reply.hold;
            while (!m_stop && std::chrono::steady_clock::now() < until) {
                pollfd ready{client, POLLIN, 0};
                if (::poll(&ready, 1, poll_step_ms) == 1) {
                    char byte = 0;
                    if (::recv(client, &byte, 1, MSG_PEEK) <= 0) {
                        ++m_closed_by_client;
                        return;
                    }
                    break;  // the next request on this connection
                }
            }
            if (std::chrono::steady_clock::now() >= until) return;
        }
    }

    bool read_head(int client, std::string& head, std::chrono::steady_clock::time_point give_up) {
        char buffer[4096];
        std::size_t body_left = 0;
        bool in_body = false;
        while (!m_stop && std::chrono::steady_clock::now() < give_up) {
            pollfd ready{client, POLLIN, 0};
            if (::poll(&ready, 1, poll_step_ms) != 1) continue;
            const auto got = ::recv(client, buffer, in_body ? std::min(sizeof buffer, body_left) : 1, 0);
            if (got <= 0) {
                ++m_closed_by_client;
                return false;
            }
            if (in_body) {
                body_left -= static_cast<std::size_t>(got);
                if (body_left == 0) return true;
                continue;
            }
            head.append(buffer, static_cast<std::size_t>(got));
            if (!head.ends_with("\r\n\r\n")) continue;
            const auto at = head.find("Content-Length: ");
            if (at == std::string::npos) return true;
            body_left = std::stoul(head.substr(at + 16));
            if (body_left == 0) return true;
            in_body = true;
        }
        return false;
    }

    Respond m_respond;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_closed_by_client{0};
    std::mutex m_mutex;
    std::vector<std::string> m_heads;  // under m_mutex
    std::thread m_thread;
};

TEST(HttpTransfer, ProbeEndsAtTheHeadOfAStalledBody) {
    ScriptedServer server([](const std::string& head) {
        if (head.starts_with("GET /start "))
            return ScriptedServer::Reply{"HTTP/1.1 302 Found\r\nLocation: /big\r\nContent-Length: 0\r\n\r\n", 3000ms};
        return ScriptedServer::Reply{"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nabc", 5000ms};
    });
    runtime::Runtime runtime(2);
    const auto started = std::chrono::steady_clock::now();
    auto result = testing::run_task(runtime, http_probe::http_probe({server.url("/start"), " get ", 4000}));
    ASSERT_TRUE(result) << result.error();
    // Reading the body would wait for the 4 s timeout and fail.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->final_url, server.url("/big"));
    EXPECT_EQ(result->content_length, 1000000U);
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(result->method, "GET");
    const auto heads = server.heads();
    ASSERT_EQ(heads.size(), 2U);
    EXPECT_NE(heads[0].find("User-Agent: Quorvel/0.1\r\n"), std::string::npos) << heads[0];
}

TEST(HttpTransfer, ProbeSendsOnlyGetHeadOrABodilessPost) {
    ScriptedServer server([](const std::string&) {
        return ScriptedServer::Reply{"HTTP/1.1 204 No Content\r\n\r\n", 1000ms};
    });
    runtime::Runtime runtime(2);
    for (const char* method : {"post", "HEAD", "delete"}) {
        auto result = testing::run_task(runtime, http_probe::http_probe({server.url("/m"), method, 3000}));
        ASSERT_TRUE(result) << method << ": " << result.error();
        EXPECT_EQ(result->status, 204);
    }
    const auto heads = server.heads();
    ASSERT_EQ(heads.size(), 3U);
    EXPECT_TRUE(heads[0].starts_with("POST /m ")) << heads[0];
    EXPECT_NE(heads[0].find("Content-Length: 0\r\n"), std::string::npos) << heads[0];
    // No header of the program's own beyond what every request carries.
    EXPECT_EQ(heads[0].find("Content-Type"), std::string::npos) << heads[0];
    EXPECT_TRUE(heads[1].starts_with("HEAD /m ")) << heads[1];
    EXPECT_TRUE(heads[2].starts_with("GET /m ")) << heads[2];
}

TEST(HttpTransfer, ProbeRefusesSchemesOtherThanHttp) {
    runtime::Runtime runtime(2);
    for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/", "gopher://127.0.0.1/"}) {
        auto result = testing::run_task(runtime, http_probe::http_probe({url, "GET", 2000}));
        ASSERT_FALSE(result) << url;
        EXPECT_NE(result.error().find("not supported"), std::string::npos) << url << ": " << result.error();
    }
}

TEST(HttpTransfer, RedirectToAnotherSchemeIsNotFollowed) {
    ScriptedServer server([](const std::string&) {
        return ScriptedServer::Reply{
            "HTTP/1.1 301 Moved\r\nLocation: file:///etc/hostname\r\nContent-Length: 0\r\n\r\n", 1000ms};
    });
    runtime::Runtime runtime(2);
    auto result = testing::run_task(runtime, http_probe::http_probe({server.url("/"), "GET", 3000}));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("file"), std::string::npos) << result.error();
}

TEST(HttpTransfer, UploadRetriesA405WithPostAndSendsNoExpect) {
    ScriptedServer server([](const std::string& head) {
        if (head.starts_with("PUT "))
            return ScriptedServer::Reply{"HTTP/1.1 405 Not Allowed\r\nContent-Length: 0\r\n\r\n", 2000ms};
        return ScriptedServer::Reply{"HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", 2000ms};
    });
    runtime::Runtime runtime(2);
    auto result = testing::run_task(runtime, bandwidth::bandwidth_test({server.url("/up"), "upload", 1000, 10}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->mode, "upload");
    EXPECT_EQ(result->bytes, 65536U);
    const auto heads = server.heads();
    ASSERT_EQ(heads.size(), 2U);
    EXPECT_TRUE(heads[0].starts_with("PUT /up ")) << heads[0];
    EXPECT_TRUE(heads[1].starts_with("POST /up ")) << heads[1];
    for (const auto& head : heads) {
        EXPECT_NE(head.find("Content-Type: application/octet-stream\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("Content-Length: 65536\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("User-Agent: Quorvel/0.1-bandwidth\r\n"), std::string::npos) << head;
        EXPECT_EQ(head.find("Expect:"), std::string::npos) << head;
    }
}

TEST(HttpTransfer, DownloadStopsWithinOnePieceOfTheLimit) {
    ScriptedServer server([](const std::string&) {
        return ScriptedServer::Reply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", 0ms, true};
    });
    runtime::Runtime runtime(2);
    auto result =
        testing::run_task(runtime, bandwidth::bandwidth_test({server.url("/endless"), "download", 100000, 10}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->mode, "download");
    EXPECT_GE(result->bytes, 100000U);
    EXPECT_LT(result->bytes, 100000U + 65536U);  // curl hands over at most 64 KiB a piece here
    EXPECT_TRUE(testing::eventually([&] { return server.closed_by_client() == 1; }, 3s));
}

TEST(HttpTransfer, DownloadFailsOnAnErrorStatusWithoutTheBody) {
    ScriptedServer server([](const std::string&) {
        return ScriptedServer::Reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 500000\r\n\r\nxx", 4000ms};
    });
    runtime::Runtime runtime(2);
    const auto started = std::chrono::steady_clock::now();
    auto result = testing::run_task(runtime, bandwidth::bandwidth_test({server.url("/"), "download", 0, 3}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "HTTP 404");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(HttpTransfer, AnAbandonedProbeLetsGoOfItsConnection) {
    // Accepts and never answers.
    ScriptedServer server([](const std::string&) { return ScriptedServer::Reply{"", 10000ms}; });
    runtime::Runtime runtime(2);
    auto [report, result] = runtime::make_oneshot<bool>();
    boost::asio::cancellation_signal cancel;
    runtime::spawn(
        runtime.executor(),
        [](std::string url, runtime::OneshotSender<bool> out) -> boost::asio::awaitable<void> {
            struct Report {
                runtime::OneshotSender<bool>& out;
                ~Report() { out.send(true); }
            } on_exit{out};
            // A named argument: GCC 12 destroys a braced temporary in a
            // co_await expression twice.
            http_probe::HttpProbeArgs args{std::move(url), "GET", 8000};
            static_cast<void>(co_await http_probe::http_probe(std::move(args)));
        }(server.url("/"), std::move(report)),
        cancel.slot());
    ASSERT_TRUE(testing::eventually([&] { return server.heads().size() == 1; }));
    const auto cancelled_at = std::chrono::steady_clock::now();
    boost::asio::post(runtime.executor(), [&] { cancel.emit(boost::asio::cancellation_type::terminal); });
    EXPECT_TRUE(testing::await_result(result, 2s));
    // The worker drops the transfer within about a second of the wake.
    EXPECT_TRUE(testing::eventually([&] { return server.closed_by_client() == 1; }, 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 3s);
}

}  // namespace
}  // namespace quorvel
