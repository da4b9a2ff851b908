// An owned file descriptor, closed on every path out of a scope. It moves
// (the moved-from owner holds none) and never copies.
#pragma once

#include <unistd.h>

#include <utility>

namespace quorvel {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }

    /// Gives the descriptor up without closing it: the caller owns it now.
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }

    /// Closes now and reports close's own result: after a write, a failed
    /// close can be the write's delayed failure (NFS, quota), so it counts.
    [[nodiscard]] int close() { return ::close(std::exchange(m_fd, -1)); }

private:
    void reset() {
        if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
    }

    int m_fd = -1;
};

}  // namespace quorvel
