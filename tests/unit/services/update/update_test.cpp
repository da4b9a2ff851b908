#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "commands/update.hpp"
#include "services/update/flow.hpp"
#include "services/update/cache.hpp"
#include "services/update/digest.hpp"
#include "services/update/minisign.hpp"
#include "services/update/updater.hpp"
#include "services/update/version.hpp"
#include "state/app_state.hpp"
#include "state/task_slot.hpp"
#include "support/fake_shell.hpp"
#include "support/waiting.hpp"
#include "support/update_fixture.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::write_bytes;
using namespace update;

constexpr std::string_view running_version = "0.3.0";
constexpr std::string_view page_base = "https://code.example.test/quorvel/quorvel";

// ---------------------------------------------------------------- versions

TEST(UpdateVersion, OnlyAStrictlyNewerSemanticVersionIsAnUpdate) {
    struct Row {
        const char* candidate;
        const char* running;
        bool newer;
    };
    const Row rows[] = {
        {"0.4.0", "0.3.0", true},
        {"v0.4.0", "0.3.0", true},
        {" V0.3.1 ", "0.3.0", true},
        {"0.10.0", "0.9.0", true},  // numbers, not texts
        {"0.3.0", "0.3.0", false},
        {"0.2.9", "0.3.0", false},   // never a downgrade
        {"0.4.0-beta.1", "0.4.0", false},  // a pre-release is below its release
        {"0.4.0", "0.4.0-beta.1", true},
        {"1.0.0-alpha.1", "1.0.0-alpha", true},
        {"1.0.0-beta.11", "1.0.0-beta.2", true},  // numeric identifiers as numbers
        {"1.0.0-rc.1", "1.0.0-beta.11", true},
        {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},  // text above number
        {"0.4.0+build.7", "0.4.0+build.1", false},    // build metadata never decides
        {"01.0.0", "0.3.0", false},                   // leading zero: no version
        {"1.0", "0.3.0", false},
        {"1.0.0-", "0.3.0", false},
        {"1.0.0-01", "0.3.0", false},
        {"", "0.3.0", false},
    };
    for (const auto& row : rows) EXPECT_EQ(is_newer_version(row.candidate, row.running), row.newer) << row.candidate;
}

TEST(UpdateVersion, SameVersionAndTheReleasePage) {
    EXPECT_TRUE(same_version("v1.2.3", " 1.2.3"));
    EXPECT_TRUE(same_version("vv1.2.3", "1.2.3"));
    EXPECT_FALSE(same_version("1.2.3", "1.2.3-beta"));
    for (const char* version : {"0.4.0", "v0.4.0", "V0.4.0", " \tv0.4.0\u3000"}) {
        EXPECT_EQ(update::release_tag_url(page_base, version), std::string(page_base) + "/releases/tag/v0.4.0")
            << version;
    }
}

TEST(UpdateDownload, AttemptIdentifiers) {
    struct Row {
        std::string id;
        bool valid;
    };
    std::string three_byte;
    for (int i = 0; i < 32; ++i) three_byte += "\xE4\xB8\xAD";  // 96 bytes
    const Row rows[] = {
        {std::string(128, 'a'), true}, {std::string(129, 'a'), false}, {"", false},
        {"a\tb", false},               {three_byte, true},             {"a\x7f", false},
        {"a\xC2\x85", false},  // U+0085, a C1 control
        {"a\xC2\xA0", true},   // U+00A0 is no control
    };
    for (const auto& row : rows) EXPECT_EQ(update::valid_attempt_id(row.id), row.valid) << row.id;
}

TEST(UpdateDownload, ProgressIsThrottledByPercentAndBytes) {
    update::ProgressThrottle known;
    int emitted = 0;
    for (int piece = 0; piece < 100; ++piece) emitted += known.add(10, 1000) ? 1 : 0;
    EXPECT_EQ(emitted, 100) << "one event per whole percent";

    update::ProgressThrottle unknown;
    std::vector<std::uint64_t> at;
    for (int piece = 0; piece < 200; ++piece) {
        if (unknown.add(4096, std::nullopt)) at.push_back(unknown.downloaded());
    }
    EXPECT_EQ(at, (std::vector<std::uint64_t>{262144, 524288, 786432})) << "every further 256 KiB";
}

// ---------------------------------------------------------------- signatures

class UpdateSigning : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("quorvel-update-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_keys.emplace(m_dir / "keys");
        m_package = m_dir / "package.bin";
        write_bytes(m_package, file_text("/bin/true"));  // a real x86-64 program
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string signature_of(const std::string& comment, bool legacy = false) const {
        return testing::base64_of(m_keys->sign(m_package, comment, legacy));
    }

    fs::path m_dir;
    std::optional<testing::SigningKeys> m_keys;
    fs::path m_package;
};

TEST_F(UpdateSigning, BothFormsVerifyAndEveryChangeIsRefused) {
    const std::string package = file_text(m_package);
    const std::string key = m_keys->public_key();
    for (const bool legacy : {false, true}) {
        const std::string signature = signature_of("timestamp:1\tversion:0.4.0", legacy);
        EXPECT_TRUE(verify_package(key, signature, package, "0.4.0").ok()) << legacy;
        EXPECT_TRUE(verify_package(key, signature, package, "v0.4.0").ok()) << legacy;

        std::string flipped = package;
        flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 1);
        EXPECT_EQ(verify_package(key, signature, flipped, "0.4.0").error(), "signature verification failed");
        EXPECT_EQ(verify_package(key, signature, package, "0.5.0").error(),
                  "the signature does not name version 0.5.0");
    }

    // Another key.
    const testing::SigningKeys other(m_dir / "other");
    EXPECT_EQ(verify_package(other.public_key(), signature_of("version:0.4.0"), package, "0.4.0").error(),
              "the signature was made with another key");

    // An edited trusted comment: the package signature still holds, the global one not.
    std::string text = m_keys->sign(m_package, "version:0.3.9");
    text.replace(text.find("version:0.3.9"), 13, "version:0.4.0");
    EXPECT_EQ(verify_package(key, testing::base64_of(text), package, "0.4.0").error(),
              "the trusted comment's signature verification failed");

    EXPECT_FALSE(verify_package(key, "not base64!", package, "0.4.0").ok());
    EXPECT_FALSE(verify_package("AAAA", signature_of("version:0.4.0"), package, "0.4.0").ok());
}

TEST(UpdateSignature, TheTrustedCommentMustNameTheVersion) {
    struct Row {
        const char* comment;
        const char* version;
        bool names;
    };
    const Row rows[] = {
        {"version:0.4.0", "0.4.0", true},
        {"timestamp:1700000000\tfile:quorvel\tversion:v0.4.0", "0.4.0", true},
        {"version:0.4.0 hashed", "v0.4.0", true},
        {"version:0.4.01", "0.4.0", false},
        {"version:0.4.0-beta", "0.4.0", false},
        {"myversion:0.4.0", "0.4.0", false},
        {"timestamp:1 file:quorvel", "0.4.0", false},
        {"version:", "", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(trusted_comment_names_version(row.comment, row.version), row.names) << row.comment;
    }
}

// ---------------------------------------------------------------- the component over HTTPS

class UpdateServer : public UpdateSigning {
protected:
    void SetUp() override {
        UpdateSigning::SetUp();
        m_root = m_dir / "www";
        fs::create_directories(m_root);
        fs::copy_file(m_package, m_root / "package.bin");
        m_server.emplace(m_dir / "tls", m_root);
        publish("0.4.0", "/package.bin");
    }
    void TearDown() override {
        m_server.reset();
        UpdateSigning::TearDown();
    }

    /// Writes feed.json offering `version` at `package_path`, signed for `signed_version`.
    void publish(const std::string& version, const std::string& package_path, const std::string& signed_version = "") {
        Json feed{{"version", version},
                  {"notes", "Faster <b>scans</b>"},
                  {"pub_date", "2026-12-01T00:00:00Z"},
                  {"extra", {{"ignored", true}}},
                  {"platforms",
                   {{"linux-x86_64",
                     {{"url", m_server->url(package_path)},
                      {"signature", signature_of("version:" + (signed_version.empty() ? version : signed_version))}}}}}};
        write_bytes(m_root / "feed.json", feed.dump());
    }

    UpdaterSettings settings(std::string_view feed_path = "/feed.json") const {
        UpdaterSettings out;
        out.endpoint = m_server->url(feed_path);
        out.public_key = m_keys->public_key();
        out.current_version = std::string(running_version);
        out.executable = m_dir / "installed" / "quorvel";
        out.ca_file = m_server->certificate().string();
        return out;
    }

    Updater updater(UpdaterSettings values) const { return Updater::build(std::move(values)).value(); }

    /// The feed asked with these settings (the updater lives through the wait).
    Result<std::optional<Release>> check(UpdaterSettings values) const {
        const Updater asking = updater(std::move(values));
        return testing::run_task(runtime::global_runtime(), asking.check(), std::chrono::seconds(30));
    }

    Result<std::string> fetch(const Updater& from, const Release& release, ChunkCallback on_chunk,
                              std::shared_ptr<CancelSignal> cancel, DownloadStop& stop) const {
        auto package = testing::run_task(runtime::global_runtime(),
                                         from.download(release, std::move(on_chunk), {}, cancel, stop),
                                         std::chrono::seconds(30));
        if (!package) return std::move(package).take_error();
        EXPECT_EQ(package->sha256, sha256_hex(package->bytes)) << "the digest taken on the way";
        return std::move(package->bytes);
    }
    Result<std::string> fetch(const Release& release, ChunkCallback on_chunk = {}) const {
        DownloadStop stop = DownloadStop::None;
        return fetch(updater(settings()), release, std::move(on_chunk), std::make_shared<CancelSignal>(false), stop);
    }

    fs::path m_root;
    std::optional<testing::FeedServer> m_server;
};

TEST_F(UpdateServer, TheCheckFindsANewerReleaseOnly) {
    const auto found = check(settings());
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "0.4.0");
    EXPECT_EQ((*found)->notes, "Faster <b>scans</b>");
    EXPECT_EQ((*found)->raw.at("extra").at("ignored"), true) << "kept as received";

    for (const char* version : {"0.3.0", "0.2.0", "v0.3.0"}) {
        publish(version, "/package.bin");
        const auto none = check(settings());
        ASSERT_TRUE(none.ok()) << none.error();
        EXPECT_FALSE(none->has_value()) << version;
    }
}

TEST_F(UpdateServer, CheckFailures) {
    auto slow = settings("/stall-feed");
    slow.check_timeout = std::chrono::milliseconds(500);
    EXPECT_EQ(check(slow).error(), "Update check timed out.");
    EXPECT_EQ(check(settings("/missing.json")).error(), "the server answered HTTP 404");

    // Only our certificate is trusted here: without it the server is refused.
    auto untrusted = settings();
    untrusted.ca_file = (m_dir / "keys" / "key.pub").string();
    EXPECT_FALSE(check(untrusted).ok());

    auto plain = settings();
    plain.endpoint = "http://127.0.0.1:9/feed.json";
    EXPECT_EQ(Updater::build(plain).error(), "The update feed is no https address.");
    auto keyless = settings();
    keyless.public_key.clear();
    EXPECT_EQ(Updater::build(keyless).error(), "Updates are not configured: this build has no update key.");
}

TEST_F(UpdateServer, DownloadsWithAndWithoutALengthAndVerifies) {
    const auto release = **check(settings());
    for (const std::string path : {"/package.bin", "/nolength/package.bin", "/redirect/package.bin"}) {
        Release from = release;
        from.url = m_server->url(path);
        std::vector<std::optional<std::uint64_t>> totals;
        std::size_t received = 0;
        const ChunkCallback on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
            received += length;
            totals.push_back(total);
        };
        const auto bytes = fetch(from, on_chunk);
        ASSERT_TRUE(bytes.ok()) << path << ": " << bytes.error();
        EXPECT_EQ(*bytes, file_text(m_package)) << path;
        EXPECT_EQ(received, bytes->size()) << path;
        ASSERT_FALSE(totals.empty());
        const std::optional<std::uint64_t> expected_total =
            path.starts_with("/nolength") ? std::nullopt : std::optional<std::uint64_t>(bytes->size());
        EXPECT_EQ(totals.front(), expected_total) << path;
    }

    // Bytes other than the signed ones never come back.
    write_bytes(m_root / "other.bin", file_text("/bin/false"));
    Release tampered = release;
    tampered.url = m_server->url("/other.bin");
    EXPECT_EQ(fetch(tampered).error(), "signature verification failed");
    tampered.url = m_server->url("/gone.bin");
    EXPECT_EQ(fetch(tampered).error(), "the server answered HTTP 404");
}

TEST_F(UpdateServer, EveryPieceReachesTheWriterAndAWriterErrorStopsTheDownload) {
    const auto release = **check(settings());
    const Updater fetching = updater(settings());
    auto written = std::make_shared<std::string>();
    DownloadStop stop = DownloadStop::None;
    const auto whole = testing::run_task(
        runtime::global_runtime(),
        fetching.download(release, {}, [written](std::string_view piece) -> Result<void> {
            written->append(piece);
            return {};
        }, std::make_shared<CancelSignal>(false), stop),
        std::chrono::seconds(30));
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(*written, file_text(m_package));
    EXPECT_EQ(whole->sha256, sha256_hex(file_text(m_package)));

    const auto full = testing::run_task(
        runtime::global_runtime(),
        fetching.download(release, {}, [](std::string_view) -> Result<void> {
            return make_error("No space left on device (os error 28)");
        }, std::make_shared<CancelSignal>(false), stop),
        std::chrono::seconds(30));
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(), "No space left on device (os error 28)");
    EXPECT_EQ(stop, DownloadStop::Refused);
}

TEST_F(UpdateServer, ACancelOrAnOversizedPackageStopsTheTransferAtOnce) {
    const auto release = **check(settings());
    const auto timed = [&](Release from, UpdaterSettings values, const std::shared_ptr<CancelSignal>& cancel,
                           const ChunkCallback& on_chunk) {
        from.url = m_server->url(from.url);
        DownloadStop stop = DownloadStop::None;
        const auto started = std::chrono::steady_clock::now();
        const auto bytes = fetch(updater(std::move(values)), from, on_chunk, cancel, stop);
        return std::tuple{bytes.ok() ? std::string("ok") : bytes.error(), stop, std::chrono::steady_clock::now() - started};
    };
    Release from = release;

    // Cancelled after the first piece of a slow transfer (the whole would take seconds).
    const auto cancel = std::make_shared<CancelSignal>(false);
    from.url = "/slow/package.bin";
    const auto [cancelled, cancel_stop, cancel_took] =
        timed(from, settings(), cancel, [&](std::size_t, std::optional<std::uint64_t>) { *cancel = true; });
    EXPECT_EQ(cancelled, "Download canceled by user.");
    EXPECT_EQ(cancel_stop, DownloadStop::Cancelled);
    EXPECT_LT(cancel_took, std::chrono::seconds(2));

    // A stalled transfer ends on a cancel too.
    const auto later = std::make_shared<CancelSignal>(false);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        *later = true;
    });
    from.url = "/hang";
    const auto [stalled, stalled_stop, stalled_took] = timed(from, settings(), later, {});
    canceller.join();
    EXPECT_EQ(stalled, "Download canceled by user.");
    EXPECT_LT(stalled_took, std::chrono::seconds(3));

    // Announced larger than the limit: refused before the body.
    const auto no = std::make_shared<CancelSignal>(false);
    from.url = "/claims-huge";
    const auto [huge, huge_stop, huge_took] = timed(from, settings(), no, {});
    EXPECT_EQ(huge, "Update package is larger than 512 MiB.");
    EXPECT_EQ(huge_stop, DownloadStop::TooLarge);

    // No length announced: refused as soon as the bytes pass the limit.
    auto small = settings();
    small.max_package_bytes = 1000;
    std::size_t received = 0;
    from.url = "/nolength/package.bin";
    const auto [over, over_stop, over_took] =
        timed(from, small, no, [&](std::size_t length, std::optional<std::uint64_t>) { received += length; });
    EXPECT_EQ(over, "Update package is larger than 512 MiB.");
    EXPECT_LE(received, 1000U);
}

// ---------------------------------------------------------------- install

TEST_F(UpdateServer, InstallReplacesTheExecutableAtomicallyWithoutSetIdBits) {
    const auto release = **check(settings());
    const fs::path target = settings().executable;
    fs::create_directories(target.parent_path());
    write_bytes(target, "old program");
    ASSERT_EQ(::chmod(target.c_str(), 04751), 0);
    const std::string package = file_text(m_package);

    ASSERT_TRUE(updater(settings()).install(release, package).ok());
    EXPECT_EQ(file_text(target), package);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0751U) << "the old mode less its set-id bits";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target.parent_path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"quorvel"}) << "no temporary file left";

    EXPECT_EQ(updater(settings()).install(release, "#!/bin/sh\necho hi\n").error(),
              "the package is no x86-64 Linux program");
    std::string flipped = package;
    flipped.back() = static_cast<char>(flipped.back() ^ 1);
    EXPECT_EQ(updater(settings()).install(release, flipped).error(), "signature verification failed");
    EXPECT_EQ(updater(settings()).install_verified("#!/bin/sh\necho hi\n").error(),
              "the package is no x86-64 Linux program")
        << "a verified package is still checked to be a program";
    EXPECT_EQ(file_text(target), package) << "a refused install changes nothing";
}

TEST_F(UpdateServer, InstallThroughALinkReplacesTheProgramItNames) {
    const auto release = **check(settings());
    const fs::path real = m_dir / "opt" / "quorvel";
    fs::create_directories(real.parent_path());
    write_bytes(real, "old program");
    ASSERT_EQ(::chmod(real.c_str(), 0755), 0);
    const fs::path link = settings().executable;
    fs::create_directories(link.parent_path());
    fs::create_symlink(real, link);

    ASSERT_TRUE(updater(settings()).install(release, file_text(m_package)).ok());
    EXPECT_TRUE(fs::is_symlink(link)) << "the link stays a link";
    EXPECT_EQ(fs::read_symlink(link), real);
    EXPECT_EQ(file_text(real), file_text(m_package));
}

TEST(UpdateInstall, TheTemporaryNameOfAnInstall) {
    struct Row {
        const char* name;
        std::optional<long> pid;
    };
    const Row rows[] = {
        {".quorvel.update-4242", 4242},
        {".quorvel.update-4242-7", 4242},
        {".quorvel.update-4242-0", 4242},
        {".quorvel.update-", std::nullopt},
        {".quorvel.update-0", std::nullopt},
        {".quorvel.update--3", std::nullopt},
        {".quorvel.update-42a", std::nullopt},
        {".quorvel.update-42-", std::nullopt},
        {".quorvel.update-42-x", std::nullopt},
        {".quorvel.tmp-4242-1", std::nullopt},  // a config write's, not an install's
        {".quorvel2.update-4242", std::nullopt},
        {"quorvel.update-4242", std::nullopt},
        {".quorvel.update-99999999999999999999", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(install_temporary_pid(row.name, "quorvel"), row.pid) << row.name;
    EXPECT_EQ(install_temporary_pid("..update-1", ""), std::nullopt);
}

TEST(UpdateInstall, LeftOversOfCrashedInstallsGoAtStart) {
    const fs::path dir = fs::temp_directory_path() / ("quorvel-leftovers-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path program = dir / "quorvel";
    write_bytes(program, "program");
    // A process that has ended: its id names nobody now.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child);
    const std::string own = std::to_string(::getpid());
    const std::string running = std::to_string(::getppid());

    write_bytes(dir / (".quorvel.update-" + dead), "half a program");
    write_bytes(dir / (".quorvel.update-" + dead + "-3"), "half a program");
    write_bytes(dir / (".quorvel.update-" + own), "this run's own install");
    write_bytes(dir / (".quorvel.update-" + running), "another instance installing now");
    write_bytes(dir / (".other.update-" + dead), "not ours");
    write_bytes(dir / ".quorvel.update-x", "not the pattern");
    write_bytes(dir / "victim", "the user's file");
    fs::create_symlink(dir / "victim", dir / (".quorvel.update-" + dead + "-1"));
    fs::create_directory(dir / (".quorvel.update-" + dead + "-2"));
    std::set<std::string> kept = {"quorvel",
                                  ".quorvel.update-" + own,
                                  ".quorvel.update-" + running,
                                  ".other.update-" + dead,
                                  ".quorvel.update-x",
                                  "victim",
                                  ".quorvel.update-" + dead + "-1",
                                  ".quorvel.update-" + dead + "-2"};
    std::size_t expected_removed = 2;
    if (::geteuid() == 0) {
        // Someone else's file is never ours to remove.
        const fs::path foreign = dir / (".quorvel.update-" + dead + "-4");
        write_bytes(foreign, "another user's");
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        kept.insert(foreign.filename());
    }

    EXPECT_EQ(remove_install_leftovers(program), expected_removed);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    EXPECT_EQ(names, kept);
    EXPECT_EQ(file_text(dir / "victim"), "the user's file");
    fs::remove_all(dir);
}

// ---------------------------------------------------------------- the cache

class UpdateCache : public UpdateServer {
protected:
    fs::path folder() const { return m_dir / "cache" / "updates"; }

    CacheRecord valid_record(const Release& release) const {
        CacheRecord record;
        const std::string package = file_text(m_package);
        record.package_len = package.size();
        record.sha256 = sha256_hex(package);
        record.os = "linux";
        record.arch = "x86_64";
        record.info = {"0.4.0-1700000000000", "0.4.0", "notes", "https://page/releases/tag/v0.4.0", 1700000000000};
        record.raw_json = release.raw;
        return record;
    }

    CacheLoad load() const {
        return load_cached_update(folder(), [this] { return Updater::build(settings()); });
    }

    // A cache as a finished download leaves it: the package written through
    // the writer, then the record committed beside it.
    Result<void> write_cache_files(const CacheRecord& record, std::string_view package) const {
        auto writer = PackageWriter::open(folder());
        if (!writer) return std::move(writer).take_error();
        if (auto appended = writer->append(package); !appended) return appended;
        if (auto finished = writer->finish(); !finished) return finished;
        return commit_cache_files(folder(), record);
    }
};

TEST_F(UpdateCache, AValidCacheIsOfferedAndLeftOversGo) {
    const auto release = **check(settings());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(load())) << "no folder";
    ASSERT_TRUE(write_cache_files(valid_record(release), file_text(m_package)).ok());
    write_bytes(folder() / "record.json.partial", "half");
    const auto loaded = load();
    ASSERT_TRUE(std::holds_alternative<CachedUpdate>(loaded)) << std::get<std::string>(loaded);
    EXPECT_EQ(std::get<CachedUpdate>(loaded).record, valid_record(release));
    EXPECT_FALSE(fs::exists(folder() / "record.json.partial"));

    fs::remove(folder() / "record.json");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(load())) << "only package.bin";
}

TEST_F(UpdateCache, EveryInvalidCacheHasItsReason) {
    const auto release = **check(settings());
    const std::string package = file_text(m_package);
    struct Row {
        const char* reason;
        std::function<void(CacheRecord&, std::string&)> spoil;
    };
    const std::vector<Row> rows = {
        {"Unsupported update cache.", [](CacheRecord& r, std::string&) { r.schema_version = 2; }},
        {"Cached update does not match this installation.", [](CacheRecord& r, std::string&) { r.arch = "X86_64"; }},
        {"Cached update does not match this installation.", [](CacheRecord& r, std::string&) { r.os = "windows"; }},
        {"Cached update package is corrupt.", [](CacheRecord& r, std::string&) { r.package_len += 1; }},
        {"Cached update package is corrupt.",
         [](CacheRecord& r, std::string&) {
             for (auto& c : r.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         }},
        {"Cached update is no longer newer than this version.",
         [](CacheRecord& r, std::string&) { r.raw_json["version"] = "0.3.0"; }},
        {"Cached release version mismatch.", [](CacheRecord& r, std::string&) { r.info.version = "0.4.1"; }},
        {"signature verification failed",
         [](CacheRecord& r, std::string& bytes) {
             bytes.back() = static_cast<char>(bytes.back() ^ 1);
             r.sha256 = sha256_hex(bytes);
         }},
    };
    for (const auto& row : rows) {
        CacheRecord record = valid_record(release);
        std::string bytes = package;
        row.spoil(record, bytes);
        ASSERT_TRUE(write_cache_files(record, bytes).ok());
        const auto loaded = load();
        ASSERT_TRUE(std::holds_alternative<std::string>(loaded)) << row.reason;
        EXPECT_EQ(std::get<std::string>(loaded), row.reason);
    }
    write_bytes(folder() / "record.json", R"({"schemaVersion":1,"schemaVersion":1})");
    EXPECT_TRUE(std::holds_alternative<std::string>(load())) << "a repeated key";
    EXPECT_EQ(discarded_cache_line("Unsupported update cache."),
              "[quorvel updater] discarded invalid cache: Unsupported update cache.\n");
}

// ---------------------------------------------------------------- the commands

class UpdateCommands : public UpdateServer {
protected:
    void SetUp() override {
        UpdateServer::SetUp();
        m_app.emplace();
        m_state = std::make_shared<AppState>(SecretKey{});
        m_pending = std::make_shared<PendingUpdateState>();
        auto config = std::make_shared<UpdateConfig>();
        config->settings = settings();
        config->settings.executable = m_app->root() / "bin" / "quorvel";
        config->release_page_base = std::string(page_base);
        m_config = config;
        m_app->states().manage(m_state);
        m_app->states().manage(m_pending);
        m_app->states().manage(m_config);
        fs::create_directories(m_config->settings.executable.parent_path());
        write_bytes(m_config->settings.executable, "old program");
    }
    void TearDown() override {
        m_app.reset();
        UpdateServer::TearDown();
    }

    Answer call(boost::asio::awaitable<Answer> (*command)(shell::AppHandle&, const Request&), Json args = Json::object()) {
        return testing::run_task(runtime::global_runtime(), command(*m_app, Request{"update", std::move(args), {}}),
                                 std::chrono::seconds(30));
    }
    Answer download(const std::string& attempt = "attempt-1") {
        return call(&commands::download_update_command,
                    {{"latestVersion", "0.4.0"}, {"attemptId", attempt}, {"releaseNotes", nullptr}});
    }
    fs::path cache() const { return m_app->root() / "cache" / "updates"; }
    std::string status_name() {
        const std::scoped_lock lock(m_pending->mutex);
        return std::visit([](const auto& s) -> std::string {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Idle>) return "idle";
            else if constexpr (std::is_same_v<S, Downloading>) return "downloading";
            else return "ready";
        }, m_pending->status);
    }

    std::optional<shell::FakeAppHandle> m_app;
    std::shared_ptr<AppState> m_state;
    std::shared_ptr<PendingUpdateState> m_pending;
    std::shared_ptr<UpdateConfig> m_config;
};

TEST_F(UpdateCommands, CheckAnswersTheRecord) {
    const auto newer = call(&commands::check_for_updates_command);
    ASSERT_TRUE(newer.ok) << newer.text;
    EXPECT_EQ(Json::parse(newer.text),
              Json::parse(R"({"currentVersion":"0.3.0","latestVersion":"0.4.0","updateAvailable":true,)"
                          R"("releaseNotes":"Faster <b>scans</b>",)"
                          R"("releaseUrl":"https://code.example.test/quorvel/quorvel/releases/tag/v0.4.0"})"));
    publish("0.3.0", "/package.bin");
    const auto none = call(&commands::check_for_updates_command);
    EXPECT_EQ(Json::parse(none.text),
              Json::parse(R"({"currentVersion":"0.3.0","latestVersion":"0.3.0","updateAvailable":false,)"
                          R"("releaseNotes":"","releaseUrl":"https://code.example.test/quorvel/quorvel/releases/latest"})"));
    m_config->settings.endpoint = m_server->url("/missing.json");
    EXPECT_EQ(call(&commands::check_for_updates_command).text, "Failed to check updates: the server answered HTTP 404");
}

TEST_F(UpdateCommands, UpdateSupportNeedsAUsableKeyAndAnHttpsFeed) {
    struct Row {
        const char* name;
        std::function<void(update::UpdaterSettings&)> change;
        const char* answer;
    };
    const Row rows[] = {
        {"key and https feed", [](update::UpdaterSettings&) {}, "true"},
        {"no key", [](update::UpdaterSettings& s) { s.public_key.clear(); }, "false"},
        {"a key that does not parse", [](update::UpdaterSettings& s) { s.public_key = "bm90IGEga2V5"; }, "false"},
        {"a plain http feed", [](update::UpdaterSettings& s) { s.endpoint = "http://updates.example.test/latest.json"; },
         "false"},
    };
    const auto configured = m_config->settings;
    for (const auto& row : rows) {
        m_config->settings = configured;
        row.change(m_config->settings);
        const Answer answer = commands::get_update_support_command(*m_app, Request{});
        EXPECT_TRUE(answer.ok) << row.name;
        EXPECT_EQ(answer.text, row.answer) << row.name;
    }
    shell::FakeAppHandle bare;
    EXPECT_EQ(commands::get_update_support_command(bare, Request{}).text, "false") << "no update state managed";
}

TEST_F(UpdateCommands, DownloadOfferDiscardAndAnInstallThatRestarts) {
    EXPECT_EQ(call(&commands::download_update_command, {{"latestVersion", "0.4.0"}, {"attemptId", "a\tb"}}).text,
              "Invalid download attempt identifier.");
    EXPECT_EQ(call(&commands::download_update_command, {{"latestVersion", "0.5.0"}, {"attemptId", "x"}}).text,
              "Update version changed; check for updates again.");
    EXPECT_EQ(status_name(), "idle");

    const auto downloaded = download();
    ASSERT_TRUE(downloaded.ok) << downloaded.text;
    const Json info = Json::parse(downloaded.text);
    EXPECT_EQ(info.at("version"), "0.4.0");
    EXPECT_EQ(info.at("releaseNotes"), "Faster <b>scans</b>");
    EXPECT_EQ(info.at("cacheId"), "0.4.0-" + std::to_string(info.at("downloadedAt").get<std::uint64_t>()));
    EXPECT_EQ(status_name(), "ready");
    EXPECT_TRUE(fs::exists(cache() / "package.bin"));
    EXPECT_TRUE(fs::exists(cache() / "record.json"));
    const auto progress = m_app->events_named("update-download-progress");
    ASSERT_FALSE(progress.empty());
    const Json last = Json::parse(progress.back().payload_json);
    EXPECT_EQ(last.at("downloaded"), last.at("total"));
    EXPECT_EQ(last.at("attemptId"), "attempt-1");
    EXPECT_EQ(progress.back().payload_json.find("\"downloaded\""), 1U) << "the record's key order";

    EXPECT_EQ(call(&commands::get_downloaded_update_command).text, downloaded.text);
    const std::string cache_id = info.at("cacheId");
    EXPECT_EQ(call(&commands::discard_downloaded_update_command, {{"cacheId", "other"}}).text,
              "The ready update does not match the requested package.");
    EXPECT_TRUE(fs::exists(cache() / "package.bin"));

    // A restart: a fresh state finds the cache valid again.
    m_pending->status = Idle{};
    EXPECT_EQ(call(&commands::get_downloaded_update_command).text, downloaded.text);
    EXPECT_EQ(status_name(), "ready");

    // With a task running nothing is installed.
    const auto slot = try_start(m_state->ping_slot, m_state->task_notify, "ping already running");
    ASSERT_TRUE(slot.ok());
    EXPECT_EQ(call(&commands::install_downloaded_update_command, {{"cacheId", cache_id}}).text, "tasks-running");
    cancel_task_slot(m_state->ping_slot, m_state->task_notify);
    EXPECT_EQ(call(&commands::install_downloaded_update_command, {{"cacheId", "other"}}).text,
              "The ready update does not match the requested package.");

    const auto installed = call(&commands::install_downloaded_update_command, {{"cacheId", cache_id}});
    EXPECT_TRUE(installed.ok) << installed.text;
    EXPECT_EQ(m_app->restart_count(), 1);
    EXPECT_EQ(file_text(m_config->settings.executable), file_text(m_package));
    EXPECT_TRUE(fs::exists(m_app->root() / "data" / "session.json")) << "the session is written first";
    EXPECT_EQ(call(&commands::install_downloaded_update_command, {{"cacheId", cache_id}}).text,
              "No update package is ready to install.");

    ASSERT_TRUE(call(&commands::discard_downloaded_update_command, {{"cacheId", "any"}}).ok);
    EXPECT_FALSE(fs::exists(cache() / "package.bin"));
}

TEST_F(UpdateCommands, LinksPlantedInTheCacheFolderAreNeverWrittenThrough) {
    fs::create_directories(cache());
    const fs::path package_victim = m_dir / "thesis.odt";
    const fs::path record_victim = m_dir / "notes.txt";
    write_bytes(package_victim, "years of work");
    write_bytes(record_victim, "my notes");
    fs::create_symlink(package_victim, cache() / "package.bin.partial");
    fs::create_symlink(record_victim, cache() / "record.json.partial");

    const auto downloaded = download();
    ASSERT_TRUE(downloaded.ok) << downloaded.text;
    EXPECT_EQ(file_text(package_victim), "years of work");
    EXPECT_EQ(file_text(record_victim), "my notes");
    EXPECT_FALSE(fs::is_symlink(cache() / "package.bin"));
    EXPECT_EQ(file_text(cache() / "package.bin"), file_text(m_package));
}

TEST_F(UpdateCommands, AStalledOrTricklingDownloadEndsByTheLowSpeedRule) {
    m_config->settings.low_speed_window = std::chrono::seconds(1);  // a minute in the program
    for (const char* path : {"/trickle", "/silent"}) {
        publish("0.4.0", path);
        const auto ended = download(std::string("slow") + path);
        EXPECT_FALSE(ended.ok) << path;
        EXPECT_TRUE(ended.text.starts_with("Failed to download update: Operation too slow.")) << path << ": "
                                                                                              << ended.text;
        EXPECT_EQ(status_name(), "idle") << path;
        EXPECT_FALSE(fs::exists(cache() / "package.bin.partial")) << "a failed attempt leaves no partial file";
    }
}

TEST_F(UpdateCommands, AFailedInstallPutsThePackageBackAndAnInvalidCacheIsDropped) {
    const auto downloaded = download();
    ASSERT_TRUE(downloaded.ok) << downloaded.text;
    const std::string cache_id = Json::parse(downloaded.text).at("cacheId");
    fs::remove_all(m_config->settings.executable.parent_path());  // nowhere to install
    const auto failed = call(&commands::install_downloaded_update_command, {{"cacheId", cache_id}});
    EXPECT_EQ(failed.text, "Failed to install update: No such file or directory (os error 2)");
    EXPECT_EQ(status_name(), "ready");
    EXPECT_EQ(m_app->restart_count(), 0);

    // After a restart a spoiled cache is deleted and nothing is offered.
    m_pending->status = Idle{};
    write_bytes(cache() / "package.bin", "spoiled");
    EXPECT_EQ(call(&commands::get_downloaded_update_command).text, "null");
    EXPECT_FALSE(fs::exists(cache() / "record.json"));
}

TEST_F(UpdateCommands, APackageThatIsNeitherSignedNorAProgramIsRefusedForItsSignature) {
    const auto downloaded = download();
    ASSERT_TRUE(downloaded.ok) << downloaded.text;
    const std::string cache_id = Json::parse(downloaded.text).at("cacheId");
    const fs::path target = m_config->settings.executable;
    fs::create_directories(target.parent_path());
    write_bytes(target, "old program");
    auto& ready = std::get<Ready>(m_pending->status);
    ready.package = std::make_shared<const std::string>("#!/bin/sh\necho hi\n");

    const auto failed = call(&commands::install_downloaded_update_command, {{"cacheId", cache_id}});
    EXPECT_EQ(failed.text, "Failed to install update: signature verification failed");
    EXPECT_EQ(status_name(), "ready");
    EXPECT_EQ(file_text(target), "old program");
    EXPECT_EQ(m_app->restart_count(), 0);
}

TEST_F(UpdateCommands, ASecondDownloadIsRefusedAndACancelRestoresTheReadyPackage) {
    ASSERT_TRUE(download().ok);
    const auto ready_id = Json::parse(call(&commands::get_downloaded_update_command).text).at("cacheId");
    publish("0.4.0", "/slow/package.bin");

    auto [report, result] = runtime::make_oneshot<Answer>();
    const Json slow_args{{"latestVersion", "0.4.0"}, {"attemptId", "slow"}};
    runtime::spawn(runtime::global_runtime().executor(),
                   [](shell::FakeAppHandle* app, Json args, runtime::OneshotSender<Answer> out) -> boost::asio::awaitable<void> {
                       const Request request{"download_update", std::move(args), {}};
                       out.send(co_await commands::download_update_command(*app, request));
                   }(&*m_app, slow_args, std::move(report)));
    ASSERT_TRUE(testing::eventually([&] { return !m_app->events_named("update-download-progress").empty() &&
                                                  status_name() == "downloading"; }, std::chrono::seconds(10)));
    EXPECT_EQ(download("second").text, "An update is already downloading.");
    EXPECT_EQ(call(&commands::discard_downloaded_update_command, {{"cacheId", ready_id}}).text,
              "Cannot discard an update while it is downloading.");
    EXPECT_EQ(call(&commands::get_downloaded_update_command).text, "null");
    EXPECT_EQ(commands::cancel_update_download_command(*m_app, Request{}).text, "null");
    const Answer cancelled = testing::await_result(result, std::chrono::seconds(5));
    EXPECT_EQ(cancelled.text, "Download canceled by user.");
    EXPECT_EQ(status_name(), "ready");
    EXPECT_EQ(Json::parse(call(&commands::get_downloaded_update_command).text).at("cacheId"), ready_id);
}

}  // namespace
}  // namespace quorvel
