#include "services/update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/base64.hpp"
#include "services/update/version.hpp"

namespace quorvel::update {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::string_view version_item = "version:";
constexpr std::size_t algorithm_bytes = 2;
constexpr std::size_t public_key_record_bytes = algorithm_bytes + minisign_key_id_bytes + 32;
constexpr std::size_t signature_record_bytes = algorithm_bytes + minisign_key_id_bytes + 64;

void ensure_sodium() {
    if (sodium_init() < 0) std::abort();  // no libsodium: nothing can be verified
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

const unsigned char* bytes_of(std::string_view text) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libsodium reads raw bytes
    return reinterpret_cast<const unsigned char*>(text.data());
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, std::string_view source) {
    std::copy_n(source.begin(), N, target.begin());
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_key_file) {
    auto file = decode_base64(base64_key_file);
    if (!file) return make_error("invalid public key: the key file is not base64");
    const auto lines = lines_of(*file);
    if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix)) return make_error("invalid public key file");
    auto record = decode_base64(lines[1]);
    if (!record || record->size() != public_key_record_bytes || record->substr(0, algorithm_bytes) != "Ed") {
        return make_error("invalid public key");
    }
    PublicKey key;
    copy_into(key.key_id, std::string_view(*record).substr(algorithm_bytes));
    copy_into(key.key, std::string_view(*record).substr(algorithm_bytes + minisign_key_id_bytes));
    return key;
}

Result<Signature> parse_signature(std::string_view signature_file) {
    const auto lines = lines_of(signature_file);
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
        return make_error("invalid signature file");
    }
    auto record = decode_base64(lines[1]);
    if (!record || record->size() != signature_record_bytes) return make_error("invalid signature");
    const std::string_view algorithm = std::string_view(*record).substr(0, algorithm_bytes);
    if (algorithm != "ED" && algorithm != "Ed") return make_error("unsupported signature algorithm");
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64) return make_error("invalid global signature");
    Signature signature;
    signature.prehashed = algorithm == "ED";
    copy_into(signature.key_id, std::string_view(*record).substr(algorithm_bytes));
    copy_into(signature.signature, std::string_view(*record).substr(algorithm_bytes + minisign_key_id_bytes));
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    copy_into(signature.global_signature, *global);
    return signature;
}

Result<void> verify_signature(const PublicKey& key, const Signature& signature, std::string_view message,
                              const Blake2b512* prehash) {
    ensure_sodium();
    if (signature.key_id != key.key_id) return make_error("the signature was made with another key");
    int verified = -1;
    if (signature.prehashed) {
        Blake2b512 hash{};
        if (prehash != nullptr) {
            hash = *prehash;
        } else {
            StreamDigest digest(StreamDigest::Kind::Blake2b);
            digest.update(message);
            const std::string bytes = digest.finish();
            std::copy_n(bytes.begin(), std::min(bytes.size(), hash.size()), hash.begin());
        }
        verified = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature.signature.data(), bytes_of(message), message.size(),
                                               key.key.data());
    }
    if (verified != 0) return make_error("signature verification failed");
    std::string signed_comment(signature.signature.begin(), signature.signature.end());
    signed_comment += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(), bytes_of(signed_comment), signed_comment.size(),
                                    key.key.data()) != 0) {
        return make_error("the trusted comment's signature verification failed");
    }
    return {};
}

bool trusted_comment_names_version(std::string_view trusted_comment, std::string_view version) {
    const std::string wanted = normalise_version(version);
    std::size_t at = 0;
    while (at < trusted_comment.size()) {
        const std::size_t end = trusted_comment.find_first_of(" \t", at);
        const std::string_view item = trusted_comment.substr(at, end == std::string_view::npos ? end : end - at);
        if (item.starts_with(version_item) && normalise_version(item.substr(version_item.size())) == wanted) {
            return !wanted.empty();
        }
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return false;
}

Result<void> verify_package(std::string_view public_key_base64, std::string_view signature_base64,
                            std::string_view package, std::string_view version, const Blake2b512* prehash) {
    auto key = parse_public_key(public_key_base64);
    if (!key) return std::move(key).take_error();
    auto signature_file = decode_base64(signature_base64);
    if (!signature_file) return make_error("invalid signature: not base64");
    auto signature = parse_signature(*signature_file);
    if (!signature) return std::move(signature).take_error();
    if (auto verified = verify_signature(*key, *signature, package, prehash); !verified) return verified;
    if (!trusted_comment_names_version(signature->trusted_comment, version)) {
        return make_error("the signature does not name version " + normalise_version(version));
    }
    return {};
}

bool signature_is_prehashed(std::string_view signature_base64) {
    auto signature_file = decode_base64(signature_base64);
    if (!signature_file) return false;
    auto signature = parse_signature(*signature_file);
    return signature && signature->prehashed;
}

}  // namespace quorvel::update
