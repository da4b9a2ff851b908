// A UDP agent on 127.0.0.1 for tests: a thread that answers each datagram
// through a function of the request, or stays silent. Loopback only; it
// resolves no names.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/file_descriptor.hpp"

namespace quorvel::testing {

// A UDP agent on 127.0.0.1 in a thread of its own: answers each datagram
// through `answer` (nothing: stays silent) until it is destroyed.
class LoopbackAgent {
public:
    using Answer = std::function<std::optional<std::vector<std::uint8_t>>(const std::vector<std::uint8_t>& request)>;

    explicit LoopbackAgent(Answer answer) : m_answer(std::move(answer)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
        EXPECT_EQ(::bind(m_socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::getsockname(m_socket.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    LoopbackAgent(const LoopbackAgent&) = delete;
    LoopbackAgent& operator=(const LoopbackAgent&) = delete;
    ~LoopbackAgent() {
        m_stop = true;
        m_thread.join();
    }

    [[nodiscard]] std::string target() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::atomic<int> requests{0};

private:
    void serve() {
        constexpr int poll_ms = 20;
        while (!m_stop) {
            pollfd ready{m_socket.get(), POLLIN, 0};
            if (::poll(&ready, 1, poll_ms) <= 0) continue;
            std::vector<std::uint8_t> buffer(65536);
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const auto got = ::recvfrom(m_socket.get(), buffer.data(), buffer.size(), 0,
                                        reinterpret_cast<sockaddr*>(&peer), &length);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
            if (got < 0) continue;
            buffer.resize(static_cast<std::size_t>(got));
            ++requests;
            if (const auto reply = m_answer(buffer)) {
                static_cast<void>(::sendto(m_socket.get(), reply->data(), reply->size(), 0,
                                           reinterpret_cast<const sockaddr*>(&peer), length));  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
            }
        }
    }

    FileDescriptor m_socket{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    Answer m_answer;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace quorvel::testing
