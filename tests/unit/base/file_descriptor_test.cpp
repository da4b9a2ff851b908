#include "base/file_descriptor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <utility>

namespace quorvel {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

std::array<int, 2> open_pipe() {
    std::array<int, 2> ends{-1, -1};
    EXPECT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
    return ends;
}

TEST(FileDescriptor, ClosedOnceByWhoeverOwnsItLast) {
    const auto [read_end, write_end] = open_pipe();
    {
        FileDescriptor first(read_end);
        FileDescriptor moved(std::move(first));
        EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): the moved-from owner holds none
        EXPECT_EQ(moved.get(), read_end);
        FileDescriptor target(write_end);
        target = std::move(moved);  // the write end it held is closed now
        EXPECT_FALSE(is_open(write_end));
        EXPECT_TRUE(is_open(read_end));
        EXPECT_EQ(target.get(), read_end);
    }
    EXPECT_FALSE(is_open(read_end));
}

TEST(FileDescriptor, ReleaseHandsItOverOpen) {
    const auto [read_end, write_end] = open_pipe();
    int released = -1;
    {
        FileDescriptor owner(read_end);
        released = owner.release();
        EXPECT_FALSE(owner.valid());
        const FileDescriptor other(write_end);
    }
    EXPECT_EQ(released, read_end);
    EXPECT_TRUE(is_open(read_end));
    EXPECT_FALSE(is_open(write_end));
    ::close(read_end);
}

TEST(FileDescriptor, SelfMoveKeepsItOpen) {
    const auto [read_end, write_end] = open_pipe();
    FileDescriptor owner(read_end);
    FileDescriptor& same = owner;
    owner = std::move(same);
    EXPECT_EQ(owner.get(), read_end);
    EXPECT_TRUE(is_open(read_end));
    ::close(write_end);
}

}  // namespace
}  // namespace quorvel
