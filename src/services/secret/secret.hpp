// The secret store: SNMP community strings kept encrypted under the key in
// "secret.key".
//
// A stored community is one of three text forms:
//   "v2:"   + hex(nonce[24] ‖ ciphertext ‖ tag[16]), XChaCha20-Poly1305 under
//           the store key with no associated data, a fresh nonce each time;
//   "enc1:" + hex(plain XOR a fixed 22-character pattern), the form older
//           versions wrote; still read and migrated, never written;
//   anything else: plain text, read as itself.
// The empty text stands for "no secret" in both directions.
//
// Nothing here fails towards its caller: a value that cannot be opened reads
// as the empty text, a failed encryption gives the empty text, and a missing
// or unusable key file leaves the run on the random key AppState started
// with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "state/app_state.hpp"

namespace quorvel::secret {

inline constexpr std::string_view secret_key_file_name = "secret.key";
inline constexpr std::string_view current_secret_prefix = "v2:";
inline constexpr std::string_view legacy_secret_prefix = "enc1:";

/// An even number of the digits 0-9, a-f, A-F, high digit first; anything
/// else (an odd length, any other character, any byte outside ASCII) fails
/// the whole text.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text);

/// The "v2:" form of `plain`; the empty text for an empty `plain` or when the
/// encryption fails. Works on a copy of the key that is wiped before return.
[[nodiscard]] std::string encrypt_secret(const SecretKey& key, std::string_view plain);

/// The plain text of a stored value:
///  - "v2:": the opened text, or the empty text when it is truncated,
///    altered, made under another key or not UTF-8;
///  - "enc1:": the legacy plain text; the stored text unchanged when its hex
///    is broken; the empty text when the result is not UTF-8;
///  - anything else: the stored text unchanged.
[[nodiscard]] std::string decode_stored_secret(const SecretKey& key, std::string_view stored);

/// Reads `data_dir`/secret.key, creating the directory (with its parents)
/// and the file when they do not exist.
///
/// - An existing file is only ever read, never modified, whatever its
///   length; anything but exactly 32 bytes is "secret key has the wrong
///   length".
/// - The file is created only when opening it reports that it does not exist
///   (any other failure is an error): 32 random bytes go to a temporary file
///   in the same directory (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600), are
///   synced, and the file is hard-linked into place, so a reader never sees
///   a short key and a key that appeared meanwhile is never replaced (it is
///   read instead).
/// - A symbolic link named secret.key is followed for reading: a link to a
///   regular 32-byte file gives that file's key. Nothing is ever created or
///   written through a link: a dangling one is an error and its target stays
///   absent.
/// - Anything but a regular file in its place (a directory, a FIFO) is an
///   error and nothing is created.
///
/// The error texts are for logs only; the caller stays silent and keeps the
/// run's random key.
[[nodiscard]] Result<SecretKey> load_or_create_secret_key(const std::filesystem::path& data_dir);

/// Re-encrypts every stored community that is not yet in the "v2:" form:
/// legacy "enc1:" values and plain text alike. Run only with the key loaded
/// from the key file (under a run's random key the new values would be
/// unreadable after a restart). Takes snmp_communities and secret_key one
/// after the other, never both. A value changed by someone else meanwhile
/// is left alone. Answers true when any value was replaced; the caller then
/// asks for a save.
bool migrate_stored_communities(AppState& state);

}  // namespace quorvel::secret
