// An owned file descriptor, closed on every path out of a scope.
#pragma once

#include <unistd.h>

#include <utility>

namespace quorvel {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }

    /// Closes now and reports close's own result: after a write, a failed
    /// close can be the write's delayed failure (NFS, quota), so it counts.
    [[nodiscard]] int close() { return ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd;
};

}  // namespace quorvel
