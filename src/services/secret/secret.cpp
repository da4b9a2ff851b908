#include "services/secret/secret.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/file_descriptor.hpp"
#include "base/hex.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"

namespace quorvel::secret {
namespace {

constexpr std::size_t nonce_bytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;  // 24
constexpr std::size_t tag_bytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;       // 16
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == secret_key_bytes);
static_assert(nonce_bytes == 24 && tag_bytes == 16);

// The pattern that older versions combined community bytes with before
// writing them as "enc1:". It is part of that file format, not a secret:
// anyone holding an old session.json and this program can read those values,
// which is why they are migrated to "v2:" at start-up and never written.
constexpr std::string_view legacy_pattern = "quorvel-legacy-xor-key";
constexpr std::size_t legacy_pattern_bytes = 22;
static_assert(legacy_pattern.size() == legacy_pattern_bytes);

constexpr mode_t key_file_mode = 0600;
// Random bytes in the temporary file's name; a clash only fails this run's
// creation, it never touches another file (O_EXCL).
constexpr std::size_t temp_name_random_bytes = 8;

constexpr std::string_view wrong_length_text = "secret key has the wrong length";

/// libsodium needs one successful initialisation before it draws random
/// bytes. Without a random source nothing could be kept secret, so the
/// program stops.
void require_random_source() {
    if (sodium_init() < 0) {
        std::fputs("quorvel: the operating system's random source is unavailable\n", stderr);
        std::abort();
    }
}

/// A copy of the store key that is wiped however the operation ends.
class KeyCopy {
public:
    explicit KeyCopy(const SecretKey& key) : m_key(key) {}
    ~KeyCopy() { sodium_memzero(m_key.data(), m_key.size()); }
    KeyCopy(const KeyCopy&) = delete;
    KeyCopy& operator=(const KeyCopy&) = delete;

    [[nodiscard]] const unsigned char* data() const { return m_key.data(); }

private:
    SecretKey m_key;
};

/// Wipes a byte buffer that held plain text before it is freed.
class WipedBytes {
public:
    explicit WipedBytes(std::size_t size) : m_bytes(size) {}
    ~WipedBytes() { sodium_memzero(m_bytes.data(), m_bytes.size()); }
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;

    std::vector<std::uint8_t>& bytes() { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

// The bytes in place, for the checks that read text.
std::string_view text_view(std::span<const std::uint8_t> bytes) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): char may alias any byte
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string to_text(std::span<const std::uint8_t> bytes) {
    std::string text(bytes.size(), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) text[i] = static_cast<char>(bytes[i]);
    return text;
}

int hex_digit_value(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

std::string open_current(const SecretKey& key, std::string_view hex) {
    const auto sealed = decode_hex(hex);
    if (!sealed || sealed->size() < nonce_bytes + tag_bytes) return {};
    const std::size_t plain_size = sealed->size() - nonce_bytes - tag_bytes;
    WipedBytes plain(plain_size);
    unsigned long long opened_size = 0;
    const KeyCopy key_copy(key);
    const std::uint8_t* nonce = sealed->data();
    // The tag is compared in constant time inside libsodium.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.bytes().data(), &opened_size, nullptr,
                                                   nonce + nonce_bytes, sealed->size() - nonce_bytes,
                                                   nullptr, 0, nonce, key_copy.data()) != 0 ||
        opened_size != plain_size) {
        return {};
    }
    if (!is_valid_utf8(text_view(plain.bytes()))) return {};
    return to_text(plain.bytes());
}

std::string open_legacy(std::string_view stored, std::string_view hex) {
    const auto decoded = decode_hex(hex);
    // Broken hex is not a legacy value after all: it reads as plain text.
    if (!decoded) return std::string(stored);
    WipedBytes plain(decoded->size());
    for (std::size_t i = 0; i < decoded->size(); ++i) {
        plain.bytes()[i] =
            static_cast<std::uint8_t>((*decoded)[i] ^ static_cast<std::uint8_t>(legacy_pattern[i % legacy_pattern.size()]));
    }
    if (!is_valid_utf8(text_view(plain.bytes()))) return {};
    return to_text(plain.bytes());
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t at = 0; at < text.size(); at += 2) {
        const int high = hex_digit_value(text[at]);
        const int low = hex_digit_value(text[at + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::string encrypt_secret(const SecretKey& key, std::string_view plain) {
    if (plain.empty()) return {};
    if (plain.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) return {};
    require_random_source();

    std::vector<std::uint8_t> sealed(nonce_bytes + plain.size() + tag_bytes);
    randombytes_buf(sealed.data(), nonce_bytes);
    unsigned long long sealed_size = 0;
    const KeyCopy key_copy(key);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libsodium reads the text's bytes
    const auto* message = reinterpret_cast<const unsigned char*>(plain.data());
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + nonce_bytes, &sealed_size, message, plain.size(),
                                                   nullptr, 0, nullptr, sealed.data(), key_copy.data()) != 0 ||
        sealed_size != plain.size() + tag_bytes) {
        return {};
    }
    return std::string(current_secret_prefix) + encode_hex(sealed);
}

std::string decode_stored_secret(const SecretKey& key, std::string_view stored) {
    if (stored.empty()) return {};
    if (stored.starts_with(current_secret_prefix))
        return open_current(key, stored.substr(current_secret_prefix.size()));
    if (stored.starts_with(legacy_secret_prefix))
        return open_legacy(stored, stored.substr(legacy_secret_prefix.size()));
    return std::string(stored);
}

// ---------------------------------------------------------------- key file

namespace {

/// Removes the temporary file at scope exit unless told it is gone.
class TempFile {
public:
    explicit TempFile(std::filesystem::path path) : m_path(std::move(path)) {}
    ~TempFile() {
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    /// The name is not ours (any more) to remove.
    void release() { m_path.clear(); }

private:
    std::filesystem::path m_path;
};

enum class ReadOutcome { Loaded, Absent, Failed };

struct KeyRead {
    ReadOutcome outcome = ReadOutcome::Failed;
    SecretKey key{};
    std::string error;
};

/// Reads an existing key file; Absent only when open says it does not exist.
KeyRead read_key_file(const std::filesystem::path& path) {
    // O_NONBLOCK so that a FIFO in place of the file cannot hang the start;
    // regular files ignore it.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        const int error = errno;
        if (error == ENOENT) return {ReadOutcome::Absent, {}, {}};
        return {ReadOutcome::Failed, {}, "cannot open the secret key: " + os_error_text(error)};
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return {ReadOutcome::Failed, {}, "cannot read the secret key: " + os_error_text(errno)};
    }
    if (!S_ISREG(info.st_mode)) return {ReadOutcome::Failed, {}, "the secret key is not a regular file"};

    // One byte more than a key tells a long file from a good one.
    std::array<std::uint8_t, secret_key_bytes + 1> buffer{};
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t got = ::read(fd.get(), buffer.data() + filled, buffer.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            sodium_memzero(buffer.data(), buffer.size());
            return {ReadOutcome::Failed, {}, "cannot read the secret key: " + os_error_text(error)};
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    KeyRead read;
    if (filled != secret_key_bytes) {
        read.error = std::string(wrong_length_text);
    } else {
        read.outcome = ReadOutcome::Loaded;
        std::memcpy(read.key.data(), buffer.data(), secret_key_bytes);
    }
    sodium_memzero(buffer.data(), buffer.size());
    return read;
}

Result<void> write_key(int fd, std::span<const std::uint8_t> bytes) {
    if (auto written = write_all(fd, text_view(bytes)); !written) {
        return make_error("cannot write the secret key: " + written.error());
    }
    return {};
}

enum class PlaceOutcome { Placed, Exists, Failed };

/// Puts `temp` at `path` unless `path` exists: link() and renameat2 with
/// RENAME_NOREPLACE both refuse an existing name, so a key that appeared
/// meanwhile is never replaced. Hard links first; a file system without them
/// may still rename.
PlaceOutcome place_without_replacing(TempFile& temp, const std::filesystem::path& path, int& error) {
    if (::link(temp.path().c_str(), path.c_str()) == 0) return PlaceOutcome::Placed;
    error = errno;
    if (error == EEXIST) return PlaceOutcome::Exists;
    if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS) return PlaceOutcome::Failed;
    if (::renameat2(AT_FDCWD, temp.path().c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        temp.release();  // renamed: the temporary name is gone
        return PlaceOutcome::Placed;
    }
    error = errno;
    return error == EEXIST ? PlaceOutcome::Exists : PlaceOutcome::Failed;
}

/// Makes the new directory entry durable. The key is in place and in use
/// either way, so a failure here is not worth falling back to a random key.
void sync_directory(const std::filesystem::path& dir) {
    const FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

struct CreatedKey {
    PlaceOutcome outcome = PlaceOutcome::Failed;
    SecretKey key{};
    std::string error;
};

CreatedKey create_key_file(const std::filesystem::path& dir, const std::filesystem::path& path) {
    std::array<std::uint8_t, temp_name_random_bytes> name_bytes{};
    randombytes_buf(name_bytes.data(), name_bytes.size());
    TempFile temp(dir / ("." + std::string(secret_key_file_name) + "." + encode_hex(name_bytes) + ".tmp"));

    FileDescriptor fd(
        ::open(temp.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, key_file_mode));
    if (!fd.valid()) {
        const int error = errno;
        temp.release();  // O_EXCL refused or nothing was made: no file of ours to remove
        return {PlaceOutcome::Failed, {}, "cannot create the secret key: " + os_error_text(error)};
    }
    // The umask may only narrow the mode; make it exactly owner read-write.
    if (::fchmod(fd.get(), key_file_mode) != 0) {
        return {PlaceOutcome::Failed, {}, "cannot create the secret key: " + os_error_text(errno)};
    }

    CreatedKey created;
    randombytes_buf(created.key.data(), created.key.size());
    if (auto written = write_key(fd.get(), created.key); !written) {
        sodium_memzero(created.key.data(), created.key.size());
        return {PlaceOutcome::Failed, {}, written.error()};
    }
    if (::fsync(fd.get()) != 0 || fd.close() != 0) {
        const int error = errno;
        sodium_memzero(created.key.data(), created.key.size());
        return {PlaceOutcome::Failed, {}, "cannot write the secret key: " + os_error_text(error)};
    }

    int error = 0;
    created.outcome = place_without_replacing(temp, path, error);
    if (created.outcome != PlaceOutcome::Placed) {
        sodium_memzero(created.key.data(), created.key.size());
        if (created.outcome == PlaceOutcome::Failed) {
            created.error = "cannot create the secret key: " + os_error_text(error);
        }
    }
    return created;  // the temporary name goes with `temp`; the key stays linked
}

}  // namespace

Result<SecretKey> load_or_create_secret_key(const std::filesystem::path& data_dir) {
    std::error_code failure;
    std::filesystem::create_directories(data_dir, failure);
    if (failure) return make_error("cannot create the data directory: " + failure.message());

    const std::filesystem::path path = data_dir / secret_key_file_name;
    KeyRead read = read_key_file(path);
    if (read.outcome == ReadOutcome::Loaded) return read.key;
    if (read.outcome == ReadOutcome::Failed) return make_error(std::move(read.error));

    require_random_source();
    CreatedKey created = create_key_file(data_dir, path);
    if (created.outcome == PlaceOutcome::Failed) return make_error(std::move(created.error));
    if (created.outcome == PlaceOutcome::Placed) {
        sync_directory(data_dir);
        return created.key;
    }
    // Another start created the key between our open and our link: that key
    // wins. Read it once; a name that exists but still cannot be opened (a
    // dangling link) is an error, not a reason to try again.
    read = read_key_file(path);
    if (read.outcome == ReadOutcome::Loaded) return read.key;
    if (read.outcome == ReadOutcome::Absent) return make_error("the secret key's name exists but leads nowhere");
    return make_error(std::move(read.error));
}

bool migrate_stored_communities(AppState& state) {
    struct Pending {
        std::string host;
        std::string old_text;
        std::string new_text;
    };
    std::vector<Pending> pending = state.snmp_communities.with(
        [](const std::unordered_map<std::string, std::string>& communities) {
            std::vector<Pending> found;
            for (const auto& [host, stored] : communities) {
                if (!stored.empty() && !stored.starts_with(current_secret_prefix)) found.push_back({host, stored, {}});
            }
            return found;
        });
    if (pending.empty()) return false;

    state.secret_key.with([&pending](const SecretKey& key) {
        for (Pending& entry : pending) {
            std::string plain = decode_stored_secret(key, entry.old_text);
            entry.new_text = encrypt_secret(key, plain);
            sodium_memzero(plain.data(), plain.size());
        }
    });

    return state.snmp_communities.with([&pending](std::unordered_map<std::string, std::string>& communities) {
        bool changed = false;
        for (Pending& entry : pending) {
            // A legacy value that opens to nothing (not UTF-8, or empty)
            // keeps its old text rather than being lost.
            if (!entry.new_text.starts_with(current_secret_prefix)) continue;
            const auto found = communities.find(entry.host);
            // Someone stored or removed this host's community meanwhile:
            // theirs is newer than anything we could write.
            if (found == communities.end() || found->second != entry.old_text) continue;
            found->second = std::move(entry.new_text);
            changed = true;
        }
        return changed;
    });
}

}  // namespace quorvel::secret
