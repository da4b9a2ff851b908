// What the self-update tests share: a minisign key pair and signatures made
// by Debian's minisign, a certificate for 127.0.0.1 made by openssl and
// trusted by these tests alone, and the loopback HTTPS server of
// tests/support/https_feed.py serving a folder of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "services/update/minisign.hpp"
#include "services/update/updater.hpp"

namespace quorvel::testing {

namespace fs = std::filesystem;

inline constexpr auto feed_server_start_limit = std::chrono::seconds(10);
inline constexpr int feed_server_lifetime_s = 120;

inline std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string base64_of(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libsodium reads raw bytes
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

/// A temporary folder with a minisign key pair in it.
class SigningKeys {
public:
    explicit SigningKeys(const fs::path& dir) : m_dir(dir) {
        fs::create_directories(dir);
        run("minisign -G -W -f -p " + quoted(public_path()) + " -s " + quoted(secret_path()) + " >/dev/null");
    }
    /// The base64 of the public key file, as the program carries it.
    [[nodiscard]] std::string public_key() const { return base64_of(file_text(public_path())); }
    /// The .minisig text of `file` with this trusted comment.
    [[nodiscard]] std::string sign(const fs::path& file, const std::string& trusted_comment, bool legacy = false) const {
        const fs::path signature = file.string() + ".minisig";
        fs::remove(signature);
        run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + quoted(secret_path()) + " -m " +
            quoted(file) + " -t " + quoted(trusted_comment) + " -x " + quoted(signature) + " >/dev/null");
        return file_text(signature);
    }

private:
    static std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }
    static void run(const std::string& command) {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    }
    [[nodiscard]] fs::path public_path() const { return m_dir / "key.pub"; }
    [[nodiscard]] fs::path secret_path() const { return m_dir / "key.sec"; }
    fs::path m_dir;
};

/// The loopback HTTPS server over `root`, with its own certificate.
class FeedServer {
public:
    FeedServer(const fs::path& dir, const fs::path& root) {
        fs::create_directories(dir);
        m_cert = dir / "cert.pem";
        const fs::path key = dir / "key.pem";
        const std::string make_cert = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                                      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                      key.string() + "' -out '" + m_cert.string() + "' 2>/dev/null";
        if (std::system(make_cert.c_str()) != 0) throw std::runtime_error("openssl failed");
        const fs::path ready = dir / "ready";
        m_pid = ::fork();
        if (m_pid == 0) {
            const std::string script = std::string(QUORVEL_SOURCE_DIR) + "/tests/support/https_feed.py";
            const std::string lifetime = std::to_string(feed_server_lifetime_s);
            ::execlp("python3", "python3", script.c_str(), m_cert.c_str(), key.c_str(), root.c_str(), ready.c_str(),
                     lifetime.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto give_up = std::chrono::steady_clock::now() + feed_server_start_limit;
        while (!fs::exists(ready) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!fs::exists(ready)) throw std::runtime_error("the HTTPS test server did not start");
        m_base = "https://127.0.0.1:" + file_text(ready);
    }
    ~FeedServer() {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;

    [[nodiscard]] std::string url(std::string_view path) const { return m_base + std::string(path); }
    [[nodiscard]] const fs::path& certificate() const { return m_cert; }

private:
    pid_t m_pid = -1;
    fs::path m_cert;
    std::string m_base;
};

}  // namespace quorvel::testing
