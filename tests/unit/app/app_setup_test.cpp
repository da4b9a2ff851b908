#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "app/app.hpp"
#include "services/secret/secret.hpp"
#include "state/session.hpp"
#include "support/fake_shell.hpp"

using namespace quorvel::secret;

namespace quorvel {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::uint8_t, 16> tiny_icon_pixels{};

std::shared_ptr<AppState> fresh_state() {
    SecretKey key{};
    key.fill(0x5a);
    return std::make_shared<AppState>(key);
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SetupTest : public ::testing::Test {
protected:
    fs::path data_dir() const { return m_app.root() / "data"; }

    shell::FakeAppHandle m_app;
    std::shared_ptr<AppState> m_state = fresh_state();
};

TEST_F(SetupTest, FirstStartCreatesTheKeyAndAnEmptySession) {
    m_app.add_window("main");
    ASSERT_TRUE(setup_app(m_app, m_state, SetupEnv{}).ok());
    const fs::path key_file = data_dir() / "secret.key";
    ASSERT_TRUE(fs::exists(key_file));
    EXPECT_EQ(fs::file_size(key_file), 32U);
    struct stat info {};
    ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    const std::string on_disk = read_all(key_file);
    const SecretKey in_memory = m_state->secret_key.snapshot();
    EXPECT_EQ(on_disk, std::string(in_memory.begin(), in_memory.end())) << "the file's key must be installed";
    EXPECT_TRUE(snapshot_scan_hosts(*m_state).empty());
    EXPECT_TRUE(m_state->persist_tx.snapshot().has_value()) << "the persistence thread takes save requests";
}

TEST_F(SetupTest, AKeyOfTheWrongLengthKeepsTheRandomKeyAndTheFile) {
    fs::create_directories(data_dir());
    const std::string short_key(31, 'k');
    std::ofstream(data_dir() / "secret.key", std::ios::binary) << short_key;
    const SecretKey before = m_state->secret_key.snapshot();
    ASSERT_TRUE(setup_app(m_app, m_state, SetupEnv{}).ok());
    EXPECT_EQ(read_all(data_dir() / "secret.key"), short_key);
    EXPECT_EQ(m_state->secret_key.snapshot(), before);
}

TEST_F(SetupTest, RestoresTheSessionAndMigratesPlainCommunities) {
    fs::create_directories(data_dir());
    std::ofstream(data_dir() / "session.json")
        << R"({"recentRanges":["10.0.0.0/24"],"snmpCommunities":{"10.0.0.1":"public"}})";
    ASSERT_TRUE(setup_app(m_app, m_state, SetupEnv{}).ok());
    EXPECT_EQ(snapshot_recent_ranges(*m_state), std::vector<std::string>{"10.0.0.0/24"});
    const auto communities = m_state->snmp_communities.snapshot();
    ASSERT_EQ(communities.count("10.0.0.1"), 1U);
    const std::string& stored = communities.at("10.0.0.1");
    EXPECT_EQ(stored.rfind("v2:", 0), 0U) << stored;
    EXPECT_EQ(decode_stored_secret(m_state->secret_key.snapshot(), stored), "public");
    // The migration asked for a save: the flush at exit writes the new form.
    flush_session_at_exit(*m_state);
    EXPECT_NE(read_all(data_dir() / "session.json").find("\"v2:"), std::string::npos);
}

TEST_F(SetupTest, AnUndecodableSessionGivesAnEmptyOneThatTheNextSaveReplaces) {
    fs::create_directories(data_dir());
    std::ofstream(data_dir() / "session.json") << "not json";
    ASSERT_TRUE(setup_app(m_app, m_state, SetupEnv{}).ok());
    EXPECT_TRUE(snapshot_recent_ranges(*m_state).empty());
    flush_session_at_exit(*m_state);
    EXPECT_EQ(read_all(data_dir() / "session.json").substr(0, 1), "{");
}

TEST_F(SetupTest, WindowIconThenTrayWhoseFailureStopsSetup) {
    auto& window = m_app.add_window("main");
    SetupEnv env;
    env.default_window_icon = shell::Icon{2, 2, tiny_icon_pixels};
    int tray_builds = 0;
    env.build_tray = [&]() -> Result<void> {
        ++tray_builds;
        return make_error("failed to load the tray icon library: none");
    };
    auto result = setup_app(m_app, m_state, env);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "failed to load the tray icon library: none");
    EXPECT_TRUE(window.icon.has_value());
    EXPECT_EQ(tray_builds, 1);
}

TEST_F(SetupTest, NoDefaultIconMeansNoTray) {
    SetupEnv env;
    int tray_builds = 0;
    env.build_tray = [&]() -> Result<void> {
        ++tray_builds;
        return {};
    };
    EXPECT_TRUE(setup_app(m_app, m_state, env).ok());
    EXPECT_EQ(tray_builds, 0);
}

}  // namespace
}  // namespace quorvel
