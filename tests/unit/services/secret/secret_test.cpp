#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.hpp"
#include "services/secret/secret.hpp"

using namespace quorvel::secret;

namespace quorvel {
namespace {

namespace fs = std::filesystem;

SecretKey key_of(std::uint8_t fill) {
    SecretKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(fill + i);
    return key;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    for (const char c : text) bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

// Seals `plain` the way a "v2:" value is laid out (nonce, ciphertext, tag),
// with libsodium directly and a fixed nonce, so the layout is checked apart
// from encrypt_secret.
std::string seal_v2(const SecretKey& key, const std::vector<std::uint8_t>& plain) {
    std::vector<std::uint8_t> sealed(24 + plain.size() + 16);
    for (std::size_t i = 0; i < 24; ++i) sealed[i] = static_cast<std::uint8_t>(0xA0 + i);
    unsigned long long size = 0;
    EXPECT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + 24, &size, plain.data(), plain.size(),
                                                         nullptr, 0, nullptr, sealed.data(), key.data()),
              0);
    return "v2:" + encode_hex(sealed);
}

TEST(SecretHex, Decode) {
    struct Row {
        std::string_view text;
        std::optional<std::vector<std::uint8_t>> bytes;
    };
    const Row rows[] = {
        {"", std::vector<std::uint8_t>{}},
        {"00ff", std::vector<std::uint8_t>{0x00, 0xff}},
        {"aBcD", std::vector<std::uint8_t>{0xab, 0xcd}},  // either case, also mixed
        {"abc", std::nullopt},                            // odd length
        {"0g", std::nullopt},
        {"0x12", std::nullopt},
        {" 012", std::nullopt},
        {"\xc3\xa9", std::nullopt},  // "é": two bytes, neither a digit
    };
    for (const auto& row : rows) EXPECT_EQ(decode_hex(row.text), row.bytes) << row.text;
}

TEST(SecretDecode, Table) {
    const SecretKey key = key_of(1);
    const std::string good = encrypt_secret(key, "public");
    ASSERT_TRUE(good.starts_with("v2:"));
    std::string changed_ciphertext = good;
    changed_ciphertext[3 + 48] = changed_ciphertext[3 + 48] == '0' ? '1' : '0';  // first ciphertext digit
    std::string changed_nonce = good;
    changed_nonce[3] = changed_nonce[3] == '0' ? '1' : '0';
    std::string changed_tag = good;
    changed_tag.back() = changed_tag.back() == '0' ? '1' : '0';
    std::string non_hex = good;
    non_hex[10] = 'g';
    std::string upper = good;
    std::transform(upper.begin() + 3, upper.end(), upper.begin() + 3, [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });

    struct Row {
        const char* why;
        std::string stored;
        std::string plain;
    };
    const Row rows[] = {
        {"empty", "", ""},
        {"v2 good", good, "public"},
        {"v2 in upper-case hex", upper, "public"},
        {"v2 one digit removed", good.substr(0, good.size() - 1), ""},
        {"v2 one byte removed", good.substr(0, good.size() - 2), ""},
        {"v2 nonce digit changed", changed_nonce, ""},
        {"v2 ciphertext digit changed", changed_ciphertext, ""},
        {"v2 tag digit changed", changed_tag, ""},
        {"v2 non-hex character", non_hex, ""},
        {"v2 under another key", encrypt_secret(key_of(2), "public"), ""},
        {"v2 prefix alone", "v2:", ""},
        {"v2 shorter than nonce and tag", "v2:" + std::string(78, '0'), ""},
        {"v2 laid out nonce, ciphertext, tag", seal_v2(key, bytes_of("r\xc3\xa9seau")), "r\xc3\xa9seau"},
        {"v2 opening to bytes that are not UTF-8", seal_v2(key, {0x70, 0xff}), ""},
        // Values written by earlier versions; the pattern wraps after 22 bytes.
        {"enc1 good", "enc1:01000d1e1f06", "public"},
        {"enc1 upper-case hex", "enc1:01000D1E1F06", "public"},
        {"enc1 longer than the pattern",
         "enc1:121a021f030b0559154814151110431f421e4205021c03581b1a170b411f5e", "community-string-longer-than-22"},
        {"enc1 non-ASCII", "enc1:161002171f0b1f4e040401154eba91", "gemeinschaft-\xc3\xbc"},
        {"enc1 odd hex is kept whole", "enc1:01000d1e1f0", "enc1:01000d1e1f0"},
        {"enc1 bad hex is kept whole", "enc1:zz", "enc1:zz"},
        {"enc1 not UTF-8 after the pattern", "enc1:8e", ""},
        {"enc1 prefix alone", "enc1:", ""},
        {"plain text", "public", "public"},
        {"one character", "v", "v"},
        {"almost a prefix", "v2", "v2"},
        {"prefix not at the start", "xv2:00", "xv2:00"},
        {"upper-case prefix is plain", "V2:00", "V2:00"},
    };
    for (const auto& row : rows) EXPECT_EQ(decode_stored_secret(key, row.stored), row.plain) << row.why;
}

TEST(SecretEncrypt, RoundTripsWithAFreshNonce) {
    const SecretKey key = key_of(7);
    const std::string texts[] = {"public", "p", "gemeinschaft-\xc3\xbc \xe2\x9c\x93 \xf0\x9f\x94\x91",
                                 std::string(1000, 'x'), std::string("nul\0inside", 10)};
    for (const auto& text : texts) {
        const std::string first = encrypt_secret(key, text);
        const std::string second = encrypt_secret(key, text);
        ASSERT_TRUE(first.starts_with("v2:")) << text;
        EXPECT_EQ(first.size(), 3 + 2 * (24 + text.size() + 16)) << text;
        EXPECT_TRUE(std::all_of(first.begin() + 3, first.end(),
                                [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
            << first;
        EXPECT_NE(first, second) << "the nonce must be fresh each time";
        EXPECT_NE(first.substr(3, 48), second.substr(3, 48));
        EXPECT_EQ(decode_stored_secret(key, first), text);
        EXPECT_EQ(decode_stored_secret(key, second), text);
    }
}

TEST(SecretEncrypt, EmptyStaysEmpty) {
    EXPECT_EQ(encrypt_secret(key_of(1), ""), "");
}

// ---------------------------------------------------------------- key file

class SecretKeyFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quorvel-secret-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    [[nodiscard]] const fs::path& root() const { return m_root; }
    [[nodiscard]] fs::path key_path() const { return m_root / "secret.key"; }

    static std::string read_bytes(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void write_bytes(const fs::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    static std::vector<std::string> entries(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static unsigned mode_of(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777U;
    }

private:
    fs::path m_root;
};

std::string key_text(const SecretKey& key) { return {key.begin(), key.end()}; }

TEST_F(SecretKeyFile, AbsentIsCreatedOnceWithMode0600) {
    const auto created = load_or_create_secret_key(root());
    ASSERT_TRUE(created.ok()) << created.error();
    EXPECT_EQ(read_bytes(key_path()), key_text(*created));
    EXPECT_EQ(mode_of(key_path()), 0600U);
    EXPECT_EQ(entries(root()), std::vector<std::string>{"secret.key"}) << "no temporary file may stay behind";
    EXPECT_NE(*created, SecretKey{});

    const auto again = load_or_create_secret_key(root());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, *created) << "a second start reads the key, it does not make a new one";
}

TEST_F(SecretKeyFile, MissingDataDirectoryIsCreated) {
    const fs::path dir = root() / "share" / "com.quorvel.app";
    const auto key = load_or_create_secret_key(dir);
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(read_bytes(dir / "secret.key"), key_text(*key));
}

TEST_F(SecretKeyFile, ExistingKeyIsReadAndLeftAsItIs) {
    const SecretKey stored = key_of(40);
    write_bytes(key_path(), key_text(stored));
    ASSERT_EQ(::chmod(key_path().c_str(), 0644), 0);
    const auto key = load_or_create_secret_key(root());
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(*key, stored);
    EXPECT_EQ(mode_of(key_path()), 0644U) << "an existing file's permissions are not changed";
}

TEST_F(SecretKeyFile, WrongLengthIsRefusedAndNeverRewritten) {
    for (const std::size_t length : {0UL, 1UL, 31UL, 33UL, 64UL}) {
        const std::string bytes(length, 'k');
        write_bytes(key_path(), bytes);
        const auto key = load_or_create_secret_key(root());
        ASSERT_FALSE(key.ok()) << length;
        EXPECT_EQ(key.error(), "secret key has the wrong length") << length;
        EXPECT_EQ(read_bytes(key_path()), bytes) << length;
        EXPECT_EQ(entries(root()), std::vector<std::string>{"secret.key"}) << length;
    }
}

// Only "does not exist" may lead to a new key: every other failure to open
// must leave the place alone.
TEST_F(SecretKeyFile, SomethingElseInPlaceIsAnErrorAndNothingIsCreated) {
    fs::create_directory(key_path());
    auto key = load_or_create_secret_key(root());
    EXPECT_FALSE(key.ok());
    EXPECT_TRUE(fs::is_directory(key_path()));
    EXPECT_TRUE(fs::is_empty(key_path()));
    EXPECT_EQ(entries(root()), std::vector<std::string>{"secret.key"});
    fs::remove(key_path());

    // A FIFO must not hang the start waiting for a writer.
    ASSERT_EQ(::mkfifo(key_path().c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    key = load_or_create_secret_key(root());
    EXPECT_FALSE(key.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(key_path())));
    EXPECT_EQ(entries(root()), std::vector<std::string>{"secret.key"});
    fs::remove(key_path());

    // A link to itself fails with "too many levels", not "does not exist".
    fs::create_symlink("secret.key", key_path());
    key = load_or_create_secret_key(root());
    EXPECT_FALSE(key.ok());
    EXPECT_TRUE(fs::is_symlink(key_path()));
    EXPECT_EQ(entries(root()), std::vector<std::string>{"secret.key"});
}

TEST_F(SecretKeyFile, DataDirectoryThatIsAFileIsAnError) {
    write_bytes(root() / "data", "not a directory");
    const auto key = load_or_create_secret_key(root() / "data");
    EXPECT_FALSE(key.ok());
    EXPECT_EQ(read_bytes(root() / "data"), "not a directory");
}

// A link is followed for reading, so a key kept elsewhere serves.
TEST_F(SecretKeyFile, SymlinkToAKeyElsewhereIsRead) {
    const fs::path dir = root() / "data";
    fs::create_directory(dir);
    const SecretKey stored = key_of(90);
    write_bytes(root() / "elsewhere.key", key_text(stored));
    fs::create_symlink(root() / "elsewhere.key", dir / "secret.key");

    const auto key = load_or_create_secret_key(dir);
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(*key, stored);
    EXPECT_TRUE(fs::is_symlink(dir / "secret.key"));
    EXPECT_EQ(read_bytes(root() / "elsewhere.key"), key_text(stored));
}

// Nothing is written through a link: a dangling one is not "absent".
TEST_F(SecretKeyFile, DanglingSymlinkIsAnErrorAndItsTargetStaysAbsent) {
    const fs::path dir = root() / "data";
    fs::create_directory(dir);
    fs::create_symlink(root() / "target.key", dir / "secret.key");

    const auto key = load_or_create_secret_key(dir);
    EXPECT_FALSE(key.ok());
    EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "target.key")));
    EXPECT_TRUE(fs::is_symlink(dir / "secret.key"));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"secret.key"});
}

// Starts racing on a fresh directory must all end up with the one key that
// is in the file: the loser of the link reads the winner's key.
TEST_F(SecretKeyFile, RacingStartsAgreeOnOneKey) {
    constexpr int racers = 8;
    for (int round = 0; round < 10; ++round) {
        const fs::path dir = root() / ("round" + std::to_string(round));
        std::vector<std::optional<SecretKey>> keys(racers);
        {
            std::vector<std::jthread> threads;
            for (int i = 0; i < racers; ++i) {
                threads.emplace_back([&dir, &keys, i] {
                    auto key = load_or_create_secret_key(dir);
                    if (key.ok()) keys[static_cast<std::size_t>(i)] = *key;
                });
            }
        }
        const std::string file = read_bytes(dir / "secret.key");
        for (const auto& key : keys) {
            ASSERT_TRUE(key.has_value()) << "round " << round;
            EXPECT_EQ(key_text(*key), file) << "round " << round;
        }
        EXPECT_EQ(entries(dir), std::vector<std::string>{"secret.key"}) << "round " << round;
    }
}

// ---------------------------------------------------------------- migration

TEST(SecretMigration, LegacyAndPlainBecomeV2) {
    const SecretKey key = key_of(3);
    AppState state(key);
    const std::string current = encrypt_secret(key, "kept");
    state.snmp_communities.replace({
        {"10.0.0.1", "enc1:01000d1e1f06"},
        {"10.0.0.2", "plain-secret"},
        {"10.0.0.3", current},
        {"10.0.0.4", ""},
        // Opens to bytes that are not UTF-8: encrypting nothing would lose
        // it, so it keeps its legacy text.
        {"10.0.0.5", "enc1:8e"},
        // Broken hex reads as itself and is kept as that text.
        {"10.0.0.6", "enc1:abc"},
        // A "v2:" value that this key cannot open is not touched either.
        {"10.0.0.7", encrypt_secret(key_of(4), "foreign")},
    });
    const auto before = state.snmp_communities.snapshot();

    EXPECT_TRUE(migrate_stored_communities(state));
    const auto after = state.snmp_communities.snapshot();
    ASSERT_EQ(after.size(), before.size());
    const std::pair<const char*, const char*> migrated[] = {
        {"10.0.0.1", "public"}, {"10.0.0.2", "plain-secret"}, {"10.0.0.6", "enc1:abc"}};
    for (const auto& [host, plain] : migrated) {
        EXPECT_TRUE(after.at(host).starts_with("v2:")) << host << ": " << after.at(host);
        EXPECT_EQ(decode_stored_secret(key, after.at(host)), plain) << host;
    }
    for (const char* host : {"10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.7"}) {
        EXPECT_EQ(after.at(host), before.at(host)) << host;
    }
    EXPECT_EQ(state.secret_key.snapshot(), key);

    EXPECT_FALSE(migrate_stored_communities(state)) << "a second run has nothing left to change";
    EXPECT_EQ(state.snmp_communities.snapshot(), after);
}

TEST(SecretMigration, NothingToDo) {
    const SecretKey key = key_of(5);
    AppState state(key);
    EXPECT_FALSE(migrate_stored_communities(state));

    const std::unordered_map<std::string, std::string> stored = {{"a", encrypt_secret(key, "x")}, {"b", ""}};
    state.snmp_communities.replace(stored);
    EXPECT_FALSE(migrate_stored_communities(state));
    EXPECT_EQ(state.snmp_communities.snapshot(), stored);
}

}  // namespace
}  // namespace quorvel
