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

// A UDP agent on 127.0.0.1 (or ::1) in a thread of its own: answers each
// datagram through `answer` (nothing: stays silent) until it is destroyed.
class LoopbackAgent {
public:
    using Answer = std::function<std::optional<std::vector<std::uint8_t>>(const std::vector<std::uint8_t>& request)>;
    enum class Family { V4, V6 };

    explicit LoopbackAgent(Answer answer, Family family = Family::V4)
        : m_socket(::socket(family == Family::V6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)),
          m_answer(std::move(answer)),
          m_family(family) {
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == Family::V6) {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(address);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
            v6.sin6_family = AF_INET6;
            v6.sin6_addr = in6addr_loopback;
            length = sizeof v6;
        } else {
            auto& v4 = reinterpret_cast<sockaddr_in&>(address);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof v4;
        }
        // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
        bound = ::bind(m_socket.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                ::getsockname(m_socket.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0;
        m_port = ntohs(family == Family::V6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                            : reinterpret_cast<const sockaddr_in&>(address).sin_port);
        // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
        m_thread = std::thread([this] { serve(); });
    }
    LoopbackAgent(const LoopbackAgent&) = delete;
    LoopbackAgent& operator=(const LoopbackAgent&) = delete;
    ~LoopbackAgent() {
        m_stop = true;
        m_thread.join();
    }

    /// "127.0.0.1:{port}" or "[::1]:{port}".
    [[nodiscard]] std::string target() const {
        return (m_family == Family::V6 ? "[::1]:" : "127.0.0.1:") + std::to_string(m_port);
    }
    [[nodiscard]] std::uint16_t port() const { return m_port; }

    bool bound = false;  // false where the family has no loopback address
    std::atomic<int> requests{0};

private:
    void serve() {
        constexpr int poll_ms = 20;
        while (!m_stop) {
            pollfd ready{m_socket.get(), POLLIN, 0};
            if (::poll(&ready, 1, poll_ms) <= 0) continue;
            std::vector<std::uint8_t> buffer(65536);
            sockaddr_storage peer{};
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

    FileDescriptor m_socket;
    Answer m_answer;
    Family m_family;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace quorvel::testing
