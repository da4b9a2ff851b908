#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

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

// Far above anything these tests write.
constexpr std::size_t test_read_limit = std::size_t{1} << 30;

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
        const auto read = read_file_bytes(file, test_read_limit);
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
    const auto read = read_file_bytes(dir() / "data", test_read_limit);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, binary);

    EXPECT_EQ(read_file_bytes(dir() / "absent", test_read_limit).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(read_file_bytes(dir(), test_read_limit).error(), "Is a directory (os error 21)");
}

TEST_F(AtomicFileTest, ReadFileBytesRefusesWhatIsNoRegularFileWithoutBlocking) {
    // A FIFO would block a plain open() until a writer came.
    ASSERT_EQ(::mkfifo((dir() / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir() / "zero");
    fs::create_symlink(dir() / "fifo", dir() / "to-fifo");
    fs::create_directory(dir() / "folder");
    struct Row {
        const char* name;
        const char* error;
    };
    const Row rows[] = {
        {"fifo", "Invalid argument (os error 22)"},
        {"to-fifo", "Invalid argument (os error 22)"},
        // Read whole, /dev/zero would fill the memory.
        {"zero", "Invalid argument (os error 22)"},
        {"folder", "Is a directory (os error 21)"},
    };
    for (const auto& row : rows) EXPECT_EQ(read_file_bytes(dir() / row.name, test_read_limit).error(), row.error) << row.name;
}

TEST_F(AtomicFileTest, ReadFileBytesHasASizeLimit) {
    put(dir() / "data", std::string(1000, 'x'));
    EXPECT_EQ(read_file_bytes(dir() / "data", 1000).value(), std::string(1000, 'x'));
    EXPECT_EQ(read_file_bytes(dir() / "data", 999).error(), "File too large (os error 27)");
    // A file that tells no size (as /proc files do) meets the limit while it is read.
    const auto self = read_file_bytes("/proc/self/status", 10);
    EXPECT_EQ(self.error(), "File too large (os error 27)");
    EXPECT_TRUE(read_file_bytes("/proc/self/status", test_read_limit).ok());
}

TEST_F(AtomicFileTest, WritesThroughALinkOnlyOverARegularFile) {
    const fs::path link = dir() / "session.json";

    put(dir() / "real.json", "old");
    fs::create_symlink(dir() / "real.json", link);
    ASSERT_TRUE(write_file_atomically(link, "new", 0666).ok());
    EXPECT_TRUE(fs::is_symlink(link)) << "the link stays";
    EXPECT_EQ(text_of(dir() / "real.json"), "new");
    fs::remove(link);

    // A link to nothing: the name becomes a regular file, nothing is made
    // where the link pointed.
    fs::create_symlink(dir() / "absent.json", link);
    ASSERT_TRUE(write_file_atomically(link, "made", 0666).ok());
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(text_of(link), "made");
    EXPECT_FALSE(fs::exists(dir() / "absent.json"));
    fs::remove(link);

    ASSERT_EQ(::mkfifo((dir() / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir() / "fifo", link);
    EXPECT_EQ(write_file_atomically(link, "x", 0666).error(), "Invalid argument (os error 22)");
    EXPECT_TRUE(fs::is_fifo(dir() / "fifo")) << "the FIFO is left alone";
    fs::remove(link);

    fs::create_directory(dir() / "folder");
    fs::create_symlink(dir() / "folder", link);
    EXPECT_EQ(write_file_atomically(link, "x", 0666).error(), "Is a directory (os error 21)");
    fs::remove(link);

    EXPECT_EQ(names(), (std::set<std::string>{"fifo", "folder", "real.json"})) << "no temporary left";

    // A FIFO under the name itself is the program's own entry: replaced.
    ASSERT_TRUE(write_file_atomically(dir() / "fifo", "x", 0666).ok());
    EXPECT_TRUE(fs::is_regular_file(dir() / "fifo"));
    EXPECT_EQ(text_of(dir() / "fifo"), "x");
}

TEST_F(AtomicFileTest, NeverReplacesTheDeviceALinkPointsTo) {
    // A copy of /dev/zero's node, made here so that a regression cannot
    // replace the system's own.
    const fs::path device = dir() / "zero";
    if (::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 5)) != 0) GTEST_SKIP() << "making a device node needs root";
    fs::create_symlink(device, dir() / "session.json");
    EXPECT_EQ(write_file_atomically(dir() / "session.json", "x", 0666).error(), "Invalid argument (os error 22)");
    EXPECT_TRUE(fs::is_character_file(device));
    EXPECT_TRUE(fs::is_symlink(dir() / "session.json"));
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

TEST_F(AtomicFileTest, TheProgramReplacementDropsSetIdBitsAndNeedsARegularFile) {
    AtomicWriteOptions options;
    options.drop_set_id_bits = true;
    options.require_regular_target = true;
    options.temporary_tag = "update";
    const auto program = dir() / "real" / "quorvel";
    fs::create_directories(program.parent_path());
    put(program, "old");
    ASSERT_EQ(::chmod(program.c_str(), 06751), 0);
    // Installed through a link (a package manager's alternatives): the link
    // stays, the program it names is replaced.
    const auto link = dir() / "quorvel";
    fs::create_symlink(program, link);

    ASSERT_TRUE(write_file_atomically(link, "new", options).ok());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(text_of(program), "new");
    EXPECT_EQ(permissions(program), 0751U) << "the old mode less its set-id bits";
    EXPECT_EQ(names(), (std::set<std::string>{"quorvel", "real"}));

    // Never created, never over something that is no regular file.
    EXPECT_EQ(write_file_atomically(dir() / "absent", "x", options).error(), os_error_text(ENOENT));
    EXPECT_FALSE(fs::exists(dir() / "absent"));
    fs::create_directory(dir() / "folder");
    EXPECT_EQ(write_file_atomically(dir() / "folder", "x", options).error(), os_error_text(EINVAL));
    EXPECT_TRUE(fs::is_directory(dir() / "folder"));
}

TEST_F(AtomicFileTest, AFreshFileNeverWritesThroughAPlantedLink) {
    const auto victim = dir() / "victim.txt";
    put(victim, "the user's own");
    const auto planted = dir() / "package.bin.partial";
    fs::create_symlink(victim, planted);
    put(dir() / "stale.partial", "left over");

    for (const auto& path : {planted, dir() / "stale.partial", dir() / "new.partial"}) {
        auto fd = create_fresh_file(path, 0600);
        ASSERT_TRUE(fd.ok()) << path << ": " << fd.error();
        ASSERT_EQ(::write(*fd, "ours", 4), 4);
        ::close(*fd);
        EXPECT_FALSE(fs::is_symlink(path)) << path;
        EXPECT_EQ(text_of(path), "ours") << path;
    }
    EXPECT_EQ(text_of(victim), "the user's own");
}

}  // namespace
}  // namespace quorvel
