// Verification of minisign signatures over libsodium.
//
// A public key file is two lines, an untrusted comment and the base64 of
// "Ed", an 8-byte key id and the 32-byte Ed25519 key. The program carries
// it as the base64 of that whole file. A signature file (.minisig) is four
// lines: an untrusted comment; the base64 of the algorithm ("ED": the
// Ed25519 signature is over the BLAKE2b-512 hash of the file, "Ed": the
// legacy form, over the file itself), the key id and the 64-byte
// signature; "trusted comment: " and its text; the base64 of the global
// signature, made over the signature bytes followed by the trusted
// comment's text, so that the comment cannot be changed either. The feed
// carries a signature as the base64 of that whole file.
//
// The trusted comment also names the version the package was signed for
// ("version:X.Y.Z"); requiring it stops an older, validly signed package
// from being served as a newer release.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "services/update/digest.hpp"

namespace quorvel::update {

inline constexpr std::size_t minisign_key_id_bytes = 8;

struct PublicKey {
    std::array<std::uint8_t, minisign_key_id_bytes> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = true;  // "ED"; false for the legacy "Ed"
    std::array<std::uint8_t, minisign_key_id_bytes> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

/// Reads a public key given as the base64 of its key file.
[[nodiscard]] Result<PublicKey> parse_public_key(std::string_view base64_key_file);

/// Reads the text of a .minisig file.
[[nodiscard]] Result<Signature> parse_signature(std::string_view signature_file);

/// Checks `signature` over `message` with `key`: the key id, the signature
/// (prehashed or legacy), then the global signature over the trusted comment.
/// `prehash`, when given, is the BLAKE2b-512 of `message` already taken (as
/// it arrived); a prehashed signature then needs no pass over the message.
[[nodiscard]] Result<void> verify_signature(const PublicKey& key, const Signature& signature, std::string_view message,
                                            const Blake2b512* prehash = nullptr);

/// Whether the trusted comment names `version` as one of its blank-separated
/// "version:..." items (leading "v" and blanks ignored).
[[nodiscard]] bool trusted_comment_names_version(std::string_view trusted_comment, std::string_view version);

/// The whole check of a release package: `signature_base64` (the base64 of
/// the .minisig file) parsed and verified over `package` with the key of
/// `public_key_base64`, and its trusted comment naming `version`.
[[nodiscard]] Result<void> verify_package(std::string_view public_key_base64, std::string_view signature_base64,
                                          std::string_view package, std::string_view version,
                                          const Blake2b512* prehash = nullptr);

/// Whether `signature_base64` is a prehashed (BLAKE2b-512) signature; false
/// for a legacy one and for anything unreadable.
[[nodiscard]] bool signature_is_prehashed(std::string_view signature_base64);

}  // namespace quorvel::update
