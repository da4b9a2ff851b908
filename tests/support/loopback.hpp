// TCP sockets on 127.0.0.1 for tests that connect to themselves: a port
// that accepts, one that refuses (bound, never listening) and one that
// neither answers nor refuses (a listener whose accept queue is full drops
// every further handshake, as a filtering host does). Nothing leaves
// loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace quorvel::testing {

class LoopbackSocket {
public:
    LoopbackSocket() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    ~LoopbackSocket() { close(); }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    // Binds 127.0.0.1 on a port the kernel picks and gives that port.
    std::uint16_t bind_loopback() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);  // NOLINT: the sockets API
        socklen_t length = sizeof address;
        EXPECT_EQ(::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length), 0);  // NOLINT: the sockets API
        return ntohs(address.sin_port);
    }
    void listen(int backlog = 8) { EXPECT_EQ(::listen(m_fd, backlog), 0); }

    // A blocking connect to 127.0.0.1:`port`; true when it completed.
    bool connect_to(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;  // NOLINT: the sockets API
    }

    // Takes one connection off a listener's queue and closes it; true when
    // one was there.
    bool accept_one() {
        const int accepted = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted < 0) return false;
        ::close(accepted);
        return true;
    }

private:
    int m_fd;
};

// A port on 127.0.0.1 where a connect neither completes nor is refused:
// a listener with no room in its accept queue, filled by one connection it
// never takes. Its handshakes are dropped until accept_one() makes room (the
// connect then completes at the client's next retry of its handshake).
class SilentPort {
public:
    SilentPort() : m_port(m_listener.bind_loopback()) {
        m_listener.listen(0);
        EXPECT_TRUE(m_filler.connect_to(m_port));
    }
    [[nodiscard]] std::uint16_t port() const { return m_port; }
    bool accept_one() { return m_listener.accept_one(); }

private:
    LoopbackSocket m_listener;
    std::uint16_t m_port;
    LoopbackSocket m_filler;
};

}  // namespace quorvel::testing
