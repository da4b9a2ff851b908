#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.hpp"
#include "support/fake_shell.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
protected:
    [[nodiscard]] fs::path dir() const { return m_app.root(); }

    static std::string text_of(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    static void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    [[nodiscard]] std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir())) found.insert(entry.path().filename());
        return found;
    }

    static mode_t permissions(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        return info.st_mode & 07777;
    }

    shell::FakeAppHandle m_app;  // only for its temporary directory
};

/// Sets the umask for one scope.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_previous;
};

TEST_F(AtomicFileTest, NewFileGetsTheModeLessTheUmaskAndNothingElseIsLeft) {
    const auto file = dir() / "config.json";
    {
        const ScopedUmask mask(022);
        const auto written = write_file_atomically(file, "{\n}", 0666);
        ASSERT_TRUE(written.ok()) << written.error();
    }
    EXPECT_EQ(text_of(file), "{\n}");
    EXPECT_EQ(permissions(file), 0644U);
    EXPECT_EQ(names(), std::set<std::string>{"config.json"});
}

TEST_F(AtomicFileTest, ReplacingKeepsTheExistingPermissions) {
    const auto file = dir() / "session.json";
    put(file, std::string(100000, 'o'));  // longer than the new content: nothing of it may remain
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(write_file_atomically(file, "new", 0666).ok());
    EXPECT_EQ(text_of(file), "new");
    EXPECT_EQ(permissions(file), 0600U);
    EXPECT_EQ(names(), std::set<std::string>{"session.json"});
}

TEST_F(AtomicFileTest, SymbolicLinkStaysAndItsTargetIsReplaced) {
    fs::create_directories(dir() / "dotfiles");
    put(dir() / "dotfiles" / "real.json", "old");
    fs::create_symlink("dotfiles/real.json", dir() / "config.json");
    ASSERT_TRUE(write_file_atomically(dir() / "config.json", "new", 0666).ok());
    EXPECT_TRUE(fs::is_symlink(dir() / "config.json"));
    EXPECT_EQ(text_of(dir() / "dotfiles" / "real.json"), "new");
    EXPECT_EQ(names(), (std::set<std::string>{"config.json", "dotfiles"}));
}

TEST_F(AtomicFileTest, RenameOntoADirectoryFailsAndLeavesIt) {
    const auto target = dir() / "config.json";
    fs::create_directories(target / "inside");
    const auto written = write_file_atomically(target, "new", 0666);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(names(), std::set<std::string>{"config.json"});
}

TEST_F(AtomicFileTest, FailedWriteLeavesTheOldContentWhole) {
    // A file size limit makes write() fail part way (EFBIG), as a full disk
    // would; a write in place would have truncated the old file first.
    const auto file = dir() / "config.json";
    const std::string old_content = "old content that must survive";
    put(file, old_content);

    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto written = write_file_atomically(file, std::string(4096, 'n'), 0666);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);

    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "File too large (os error 27)");
    EXPECT_EQ(text_of(file), old_content);
    EXPECT_EQ(names(), std::set<std::string>{"config.json"});
}

TEST_F(AtomicFileTest, MissingDirectoryIsTheOpenError) {
    const auto written = write_file_atomically(dir() / "absent" / "config.json", "x", 0666);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
}

TEST_F(AtomicFileTest, ReadersNeverSeeATornFile) {
    // Writers replace the file with whole versions of distinct sizes while a
    // reader reads it: every read must be one complete version.
    const auto file = dir() / "session.json";
    std::vector<std::string> versions;
    for (char c = 'a'; c < 'e'; ++c) versions.emplace_back(static_cast<std::size_t>(20000 * (c - 'a' + 1)), c);
    ASSERT_TRUE(write_file_atomically(file, versions[0], 0666).ok());

    constexpr int writes_per_writer = 10;
    std::mutex write_mutex;  // the callers' lock the contract asks for
    std::atomic<int> writers_done{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (const auto& version : versions) {
        writers.emplace_back([&, version] {
            for (int i = 0; i < writes_per_writer; ++i) {
                const std::scoped_lock lock(write_mutex);
                if (!write_file_atomically(file, version, 0666)) ++failures;
            }
            ++writers_done;
        });
    }
    int torn = 0;
    int reads = 0;
    do {
        const auto read = read_file_bytes(file);
        if (!read) {
            ++torn;  // the name must always exist
            continue;
        }
        ++reads;
        if (std::find(versions.begin(), versions.end(), *read) == versions.end()) ++torn;
    } while (writers_done.load() < static_cast<int>(versions.size()));
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_EQ(names(), std::set<std::string>{"session.json"});
}

TEST_F(AtomicFileTest, ReadFileBytes) {
    std::string binary(200000, 'x');  // more than one read chunk
    binary[7] = '\0';
    put(dir() / "data", binary);
    const auto read = read_file_bytes(dir() / "data");
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, binary);

    EXPECT_EQ(read_file_bytes(dir() / "absent").error(), "No such file or directory (os error 2)");
    EXPECT_EQ(read_file_bytes(dir()).error(), "Is a directory (os error 21)");
}

TEST_F(AtomicFileTest, CreateDirectoryAll) {
    ASSERT_TRUE(create_directory_all(dir() / "a" / "b" / "c").ok());
    EXPECT_TRUE(fs::is_directory(dir() / "a" / "b" / "c"));
    EXPECT_TRUE(create_directory_all(dir() / "a" / "b").ok()) << "an existing directory is fine";
    EXPECT_TRUE(create_directory_all(dir() / "a" / "b" / "c" / ".." / "d").ok());
    EXPECT_TRUE(fs::is_directory(dir() / "a" / "b" / "d"));

    put(dir() / "file", "x");
    EXPECT_EQ(create_directory_all(dir() / "file").error(), "File exists (os error 17)");
    EXPECT_EQ(create_directory_all(dir() / "file" / "sub").error(), "Not a directory (os error 20)");

    const ScopedUmask mask(077);
    ASSERT_TRUE(create_directory_all(dir() / "private" / "inner").ok());
    EXPECT_EQ(permissions(dir() / "private"), 0700U);
    EXPECT_EQ(permissions(dir() / "private" / "inner"), 0700U);
}

TEST(OsErrorText, HasTheDescriptionAndTheNumber) {
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(os_error_text(ENOSPC), "No space left on device (os error 28)");
}

}  // namespace
}  // namespace quorvel
