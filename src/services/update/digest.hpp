// The digests of the self-update, taken piece by piece as a package arrives:
// SHA-256 for the cache record, BLAKE2b-512 for a prehashed signature. They
// run on libcrypto, whose SHA-256 uses the processor's SHA instructions
// where there are some: a second pass over 512 MiB at a portable speed
// would cost more than the transfer itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quorvel::update {

inline constexpr std::size_t blake2b_512_bytes = 64;
using Blake2b512 = std::array<std::uint8_t, blake2b_512_bytes>;

class StreamDigest {
public:
    enum class Kind { Sha256, Blake2b };
    explicit StreamDigest(Kind kind);
    ~StreamDigest();
    StreamDigest(StreamDigest&& other) noexcept;
    StreamDigest& operator=(StreamDigest&&) = delete;
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    void update(std::string_view piece);
    /// The digest's bytes; the digest is spent afterwards.
    [[nodiscard]] std::string finish();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

/// 64 lower-case hexadecimal digits of `bytes`' SHA-256.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

}  // namespace quorvel::update
