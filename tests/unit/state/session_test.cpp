// session.json: the text it is written as, what reading accepts, and the
// file handling around it (atomic replacement, silent fallbacks).
#include "state/session.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.hpp"
#include "support/fake_shell.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view empty_session_text =
    "{\n"
    "  \"lastHosts\": [],\n"
    "  \"snmpDevices\": [],\n"
    "  \"recentRanges\": [],\n"
    "  \"recentPingTargets\": [],\n"
    "  \"pingTargets\": null,\n"
    "  \"snmpCommunities\": {}\n"
    "}";

SecretKey zero_key() { return SecretKey{}; }

std::string read_text(const fs::path& file) {
    auto bytes = read_file_bytes(file);
    return bytes ? std::move(bytes).value() : "(unreadable: " + bytes.error() + ")";
}

void write_text(const fs::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

HostRecord sample_host() {
    return HostRecord{
        .ip = "192.168.1.10",
        .mac = "aa:bb:cc:dd:ee:ff",
        .hostname = std::nullopt,
        .vendor = "Acme \"Labs\"\t\x01 \xC3\xA9",
        .status = "online",
        .last_seen = std::nullopt,
        .open_ports = {OpenPort{22, "open", "ssh", 3}, OpenPort{8080, "open", std::nullopt, std::nullopt}},
    };
}

PersistedSession sample_session() {
    PersistedSession session;
    session.last_hosts = {sample_host()};
    session.snmp_devices = {SnmpDevice{"192.168.1.1", std::nullopt, 1700000000, true}};
    session.recent_ranges = {"192.168.1.0/24"};
    session.ping_targets = std::vector<std::string>{};
    session.snmp_communities = {{"192.168.1.1", "v2:abc"}};
    return session;
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("quorvel-session-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_dir, ignored);
    }
    [[nodiscard]] const fs::path& dir() const { return m_dir; }

private:
    fs::path m_dir;
};

// ---------------------------------------------------------------- encoding

TEST(SessionCodec, EmptySessionIsWrittenByteForByte) {
    EXPECT_EQ(encode_session(PersistedSession{}), empty_session_text);
}

TEST(SessionCodec, WritesKeysInOrderWithNullsAndOmittedLastSeen) {
    // A host without lastSeen has no such key; every other absent member is
    // null. Control characters are escaped, non-ASCII text is not.
    constexpr std::string_view expected = R"json({
  "lastHosts": [
    {
      "ip": "192.168.1.10",
      "mac": "aa:bb:cc:dd:ee:ff",
      "hostname": null,
      "vendor": "Acme \"Labs\"\t\u0001 é",
      "status": "online",
      "openPorts": [
        {
          "port": 22,
          "state": "open",
          "protocol": "ssh",
          "latencyMs": 3
        },
        {
          "port": 8080,
          "state": "open",
          "protocol": null,
          "latencyMs": null
        }
      ]
    }
  ],
  "snmpDevices": [
    {
      "host": "192.168.1.1",
      "sysName": null,
      "lastSeen": 1700000000,
      "online": true
    }
  ],
  "recentRanges": [
    "192.168.1.0/24"
  ],
  "recentPingTargets": [],
  "pingTargets": [],
  "snmpCommunities": {
    "192.168.1.1": "v2:abc"
  }
})json";
    EXPECT_EQ(encode_session(sample_session()), expected);
}

TEST(SessionCodec, HostWithLastSeenWritesItBeforeOpenPorts) {
    HostRecord host = sample_host();
    host.last_seen = 18446744073709551615ULL;  // the full u64 range survives
    host.open_ports.clear();
    const std::string text = to_json_text(encode_record(host));
    EXPECT_NE(text.find(R"("status":"online","lastSeen":18446744073709551615,"openPorts":[])"), std::string::npos)
        << text;
}

TEST(SessionCodec, InvalidUtf8IsReplacedNotThrown) {
    PersistedSession session;
    HostRecord host = sample_host();
    host.hostname = std::string("printer\xFF\xC3");
    session.last_hosts = {host};
    session.snmp_communities = {{"\xFE", "v2:x"}};
    std::string text;
    ASSERT_NO_THROW(text = encode_session(session));
    auto decoded = decode_session(text);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->last_hosts.at(0).hostname, "printer\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(decoded->snmp_communities.count("\xEF\xBF\xBD"), 1U);
}

// ---------------------------------------------------------------- round trips

TEST(SessionCodec, RoundTripsEveryShape) {
    PersistedSession full = sample_session();
    HostRecord seen = sample_host();
    seen.ip = "10.0.0.2";
    seen.mac = std::nullopt;
    seen.hostname = "nas.local";
    seen.vendor = std::nullopt;
    seen.last_seen = 1700000123;
    full.last_hosts.push_back(seen);
    full.snmp_devices.push_back(SnmpDevice{"10.0.0.3", "core-switch", 0, false});
    full.recent_ping_targets = {"1.1.1.1", "example.org", "1.1.1.1"};  // duplicates are kept as they are
    full.ping_targets = std::vector<std::string>{"8.8.8.8", " spaced "};
    full.snmp_communities = {{"10.0.0.3", "enc1:legacy"}, {"10.0.0.4", "public"}, {"192.168.1.1", "v2:abc"}};

    PersistedSession absent_targets = full;
    absent_targets.ping_targets = std::nullopt;

    PersistedSession empty_targets;
    empty_targets.ping_targets = std::vector<std::string>{};

    for (const PersistedSession& session :
         {PersistedSession{}, sample_session(), full, absent_targets, empty_targets}) {
        const std::string text = encode_session(session);
        auto decoded = decode_session(text);
        ASSERT_TRUE(decoded) << decoded.error() << "\n" << text;
        EXPECT_EQ(*decoded, session) << text;
    }
}

TEST(SessionCodec, HostWithoutLastSeenReadsBackAbsent) {
    PersistedSession session;
    session.last_hosts = {sample_host()};
    const std::string text = encode_session(session);
    EXPECT_EQ(text.find("lastSeen"), std::string::npos);
    auto decoded = decode_session(text);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_FALSE(decoded->last_hosts.at(0).last_seen.has_value());
}

// ---------------------------------------------------------------- decoding

struct DecodeCase {
    const char* name;
    std::string text;
    std::string error;  // empty: decodes; else a part of the error text, so a row fails for its own reason
};

const std::string host_object = R"({"ip":"10.0.0.1","status":"online","openPorts":[]})";

TEST(SessionCodec, DecodingAcceptsAndRefuses) {
    const std::vector<DecodeCase> cases = {
        {"empty object", "{}", ""},
        {"surrounding white space", " \t\r\n{}\n\n", ""},
        {"unknown keys of any shape", R"({"future":{"a":[1,{"b":null}]},"x":-1.5})", ""},
        {"empty array", "[]", ""},
        {"array of six", R"([[],[],[],[],null,{}])", ""},
        {"host with only required members", R"({"lastHosts":[)" + host_object + "]}", ""},
        {"host as a full array", R"({"lastHosts":[["10.0.0.1",null,null,null,"online",null,[]]]})", ""},
        {"port at the u16 limit",
         R"({"lastHosts":[{"ip":"a","status":"online","openPorts":[{"port":65535,"state":"open"}]}]})", ""},
        {"communities keep the last of a repeated key", R"({"snmpCommunities":{"h":"a","h":"b"}})", ""},

        {"array of seven", R"([[],[],[],[],null,{},1])", "invalid length 7"},
        {"host without status", R"({"lastHosts":[{"ip":"10.0.0.1","openPorts":[]}]})", "missing field `status`"},
        {"host array one short", R"({"lastHosts":[["10.0.0.1",null,null,null,"online",null]]})",
         "invalid length 6, expected struct HostRecord with 7 elements"},
        {"host array one long", R"({"lastHosts":[["10.0.0.1",null,null,null,"online",null,[],1]]})",
         "invalid length 8"},
        {"port above u16",
         R"({"lastHosts":[{"ip":"a","status":"online","openPorts":[{"port":65536,"state":"open"}]}]})",
         "invalid value: integer `65536`, expected u16"},
        {"negative port", R"({"lastHosts":[{"ip":"a","status":"online","openPorts":[{"port":-1,"state":"open"}]}]})",
         "invalid value: integer `-1`, expected u16"},
        {"fractional port",
         R"({"lastHosts":[{"ip":"a","status":"online","openPorts":[{"port":22.0,"state":"open"}]}]})",
         "invalid type: floating point `22.0`, expected u16"},
        {"latency above u32",
         R"({"lastHosts":[{"ip":"a","status":"online","openPorts":[{"port":1,"state":"open","latencyMs":4294967296}]}]})",
         "expected u32"},
        {"lastSeen as text", R"({"lastHosts":[{"ip":"a","status":"online","lastSeen":"1","openPorts":[]}]})",
         "invalid type: string \"1\", expected u64"},
        {"device without online", R"({"snmpDevices":[{"host":"a","sysName":null,"lastSeen":1}]})",
         "missing field `online`"},
        {"number where text is expected", R"({"recentRanges":[1]})", "invalid type: integer `1`, expected a string"},
        {"null list", R"({"lastHosts":null})", "invalid type: null, expected a sequence"},
        {"community that is not text", R"({"snmpCommunities":{"h":1}})",
         "invalid type: integer `1`, expected a string"},
        {"communities as a list", R"({"snmpCommunities":[]})", "invalid type: sequence, expected a map"},
        {"pingTargets as text", R"({"pingTargets":"8.8.8.8"})", "expected a sequence"},
        {"a bare number", "5", "expected struct PersistedSession"},
        {"empty text", "", "EOF while parsing a value"},
        {"not JSON", "session", "expected value"},
        {"trailing characters", "{} x", "trailing characters"},
        {"two values", "{}{}", "trailing characters"},
        {"truncated", R"({"recentRanges":["a")", "EOF while parsing"},
        {"invalid UTF-8 in a text", "{\"recentRanges\":[\"\xFF\"]}", "stream did not contain valid UTF-8"},
        {"invalid UTF-8 in an unknown key's value", "{\"x\":\"\xC3\"}", "stream did not contain valid UTF-8"},
        {"a byte order mark is not white space", "\xEF\xBB\xBF{}", "expected value"},
        {"a member given twice", R"({"recentRanges":[],"recentRanges":[]})", "duplicate field `recentRanges`"},
        {"a host key given twice", R"({"lastHosts":[{"ip":"a","ip":"b","status":"online","openPorts":[]}]})",
         "duplicate field `ip`"},
        {"a port key given twice",
         R"({"lastHosts":[{"ip":"a","status":"online","openPorts":[{"port":1,"port":1,"state":"open"}]}]})",
         "duplicate field `port`"},
    };
    for (const auto& row : cases) {
        const auto decoded = decode_session(row.text);
        if (row.error.empty()) {
            EXPECT_TRUE(decoded) << row.name << ": " << decoded.error();
        } else if (!decoded) {
            EXPECT_NE(decoded.error().find(row.error), std::string::npos) << row.name << ": " << decoded.error();
        } else {
            ADD_FAILURE() << row.name << ": decoded";
        }
    }
}

TEST(SessionCodec, DecodesMembersAsGiven) {
    auto only_ranges = decode_session(R"({"recentRanges":["10.0.0.0/24"],"unknown":true})");
    ASSERT_TRUE(only_ranges) << only_ranges.error();
    PersistedSession expected;
    expected.recent_ranges = {"10.0.0.0/24"};
    EXPECT_EQ(*only_ranges, expected);

    auto short_array = decode_session(R"([[],[],["r"],["p"],["t"]])");
    ASSERT_TRUE(short_array) << short_array.error();
    expected.recent_ranges = {"r"};
    expected.recent_ping_targets = {"p"};
    expected.ping_targets = std::vector<std::string>{"t"};
    EXPECT_EQ(*short_array, expected);

    auto null_targets = decode_session(R"({"pingTargets":null})");
    ASSERT_TRUE(null_targets);
    EXPECT_FALSE(null_targets->ping_targets.has_value());
    auto empty_targets = decode_session(R"({"pingTargets":[]})");
    ASSERT_TRUE(empty_targets);
    EXPECT_EQ(empty_targets->ping_targets, std::vector<std::string>{});

    auto repeated = decode_session(R"({"snmpCommunities":{"h":"a","h":"b"}})");
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->snmp_communities.at("h"), "b");
}

// ---------------------------------------------------------------- state

TEST(SessionState, RestoreThenSnapshotGivesTheSessionBack) {
    AppState state(zero_key());
    state.ping_config.replace(PingConfig{{"9.9.9.9"}, "tcp", 5, 80});
    state.ping_target_count.store(3);

    PersistedSession session = sample_session();
    // Longer than the recents limit and with duplicates: restored unchanged.
    session.recent_ranges.assign(15, "10.0.0.0/24");
    session.ping_targets = std::vector<std::string>{"a", "b"};
    restore_session(state, session);

    EXPECT_EQ(snapshot_session(state), session);
    EXPECT_EQ(state.ping_config.snapshot().targets, std::vector<std::string>{"9.9.9.9"});
    EXPECT_EQ(state.ping_target_count.load(), 3U);
}

// ---------------------------------------------------------------- files

using SessionFile = TempDir;

TEST_F(SessionFile, UnreadableFilesGiveTheEmptySession) {
    const fs::path file = dir() / "session.json";
    EXPECT_EQ(read_session_file(file), PersistedSession{}) << "missing";

    fs::create_directory(file);
    EXPECT_EQ(read_session_file(file), PersistedSession{}) << "a directory";
    fs::remove(file);

    // A FIFO would block a plain open until a writer came.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(read_session_file(file), PersistedSession{}) << "a FIFO";
    fs::remove(file);

    const std::vector<std::string> undecodable = {
        "not json", "", "{\"recentRanges\":[\"\xC3\"]}",
        R"({"recentRanges":["kept?"],"lastHosts":[{"ip":"10.0.0.1","openPorts":[]}]})",  // one host lacks status
    };
    for (const auto& text : undecodable) {
        write_text(file, text);
        EXPECT_EQ(read_session_file(file), PersistedSession{}) << text;
    }
}

TEST_F(SessionFile, WriteThenReadRestoresTheState) {
    AppState written(zero_key());
    restore_session(written, sample_session());
    const fs::path file = dir() / "a" / "b" / "session.json";  // parents are created

    ASSERT_TRUE(write_session(file, written));
    EXPECT_EQ(read_text(file), encode_session(sample_session()));
    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"session.json"});

    AppState restored(zero_key());
    restore_session(restored, read_session_file(file));
    EXPECT_EQ(snapshot_session(restored), sample_session());
}

TEST_F(SessionFile, RewriteReplacesTheWholeFile) {
    const fs::path file = dir() / "session.json";
    write_text(file, std::string(100000, ' ') + "{}");  // longer than what replaces it
    AppState state(zero_key());
    ASSERT_TRUE(write_session(file, state));
    EXPECT_EQ(read_text(file), empty_session_text);
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"session.json"});
}

TEST_F(SessionFile, FailedWriteLeavesTheOldContent) {
    const fs::path file = dir() / "session.json";
    AppState state(zero_key());
    ASSERT_TRUE(write_session(file, state));

    restore_session(state, sample_session());
    // A file size limit below the new text makes the write itself fail
    // part-way, as a full disk would; it binds root as well.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = empty_session_text.size() + 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto result = write_session(file, state);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);

    EXPECT_FALSE(result);
    EXPECT_EQ(read_text(file), empty_session_text);
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"session.json"});
}

TEST_F(SessionFile, ADirectoryInThePlaceOfTheFileIsKeptAndReported) {
    const fs::path file = dir() / "session.json";
    fs::create_directories(file / "inside");
    AppState state(zero_key());
    const auto result = write_session(file, state);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("(os error "), std::string::npos) << result.error();
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"session.json"});
}

TEST_F(SessionFile, AFileInThePlaceOfTheDirectoryFails) {
    write_text(dir() / "data", "x");
    AppState state(zero_key());
    const auto result = write_session(dir() / "data" / "session.json", state);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("(os error "), std::string::npos) << result.error();
}

TEST(SessionPath, LivesInTheDataDirectoryOrFailsWithTheResolversText) {
    shell::FakeAppHandle app;
    auto path = session_path(app);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, app.paths()->data_dir / "session.json");

    AppState state(zero_key());
    ASSERT_TRUE(write_session(app, state));
    EXPECT_EQ(read_text(*path), empty_session_text);

    app.fail_paths("unknown path");
    const auto failed = write_session(app, state);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "unknown path");
}

}  // namespace
}  // namespace quorvel
