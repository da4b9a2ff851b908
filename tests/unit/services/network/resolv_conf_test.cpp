#include "services/network/resolv_conf.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::network {
namespace {

namespace fs = std::filesystem;

using Entries = std::vector<std::vector<std::string>>;

TEST(ResolvConf, EntriesOfOneKeywordWithCommentsCut) {
    const std::string text =
        "# written by hand\n"
        "nameserver 10.77.0.53\n"
        "  nameserver\tfd00::53 # the second\n"
        "nameserver ; a server with no address\n"
        "options timeout:2 attempts:3;rotate\n"
        "nameservers 10.0.0.1\n"  // another keyword
        "search lan\n"
        "options ndots:2";  // the last line needs no newline
    EXPECT_EQ(resolv_conf_entries(text, "nameserver"), (Entries{{"10.77.0.53"}, {"fd00::53"}, {}}));
    EXPECT_EQ(resolv_conf_entries(text, "options"), (Entries{{"timeout:2", "attempts:3"}, {"ndots:2"}}));
    EXPECT_EQ(resolv_conf_entries(text, "domain"), Entries{});
}

class ResolvConfFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quorvel-resolv-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }
    [[nodiscard]] const fs::path& dir() const { return m_dir; }

private:
    fs::path m_dir;
};

TEST_F(ResolvConfFile, ReadWholeOrFailedWithTheSystemText) {
    const auto file = dir() / "resolv.conf";
    std::ofstream(file) << "nameserver 10.77.0.53\n";
    EXPECT_EQ(read_resolv_conf(file.string()).value(), "nameserver 10.77.0.53\n");

    const auto absent = (dir() / "absent").string();
    EXPECT_EQ(read_resolv_conf(absent).error(), "cannot read " + absent + ": No such file or directory (os error 2)");
    EXPECT_EQ(read_resolv_conf(dir().string()).error(),
              "cannot read " + dir().string() + ": Is a directory (os error 21)");
    // A FIFO in the file's place is refused, not waited on for ever.
    const auto fifo = dir() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_resolv_conf(fifo.string()).error(),
              "cannot read " + fifo.string() + ": Invalid argument (os error 22)");
}

}  // namespace
}  // namespace quorvel::network
