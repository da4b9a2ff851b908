#include "services/update/digest.hpp"

#include <openssl/evp.h>

#include <cstdlib>

#include "base/hex.hpp"

namespace quorvel::update {

struct StreamDigest::Context {
    EVP_MD_CTX* context = nullptr;
    ~Context() { EVP_MD_CTX_free(context); }
};

StreamDigest::StreamDigest(Kind kind) : m_context(std::make_unique<Context>()) {
    m_context->context = EVP_MD_CTX_new();
    const EVP_MD* method = kind == Kind::Sha256 ? EVP_sha256() : EVP_blake2b512();
    // Only a libcrypto without these built-in digests fails here: nothing
    // could be verified then.
    if (m_context->context == nullptr || EVP_DigestInit_ex(m_context->context, method, nullptr) != 1) std::abort();
}

StreamDigest::~StreamDigest() = default;
StreamDigest::StreamDigest(StreamDigest&& other) noexcept = default;

void StreamDigest::update(std::string_view piece) {
    if (EVP_DigestUpdate(m_context->context, piece.data(), piece.size()) != 1) std::abort();
}

std::string StreamDigest::finish() {
    std::string digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libcrypto writes raw bytes
    if (EVP_DigestFinal_ex(m_context->context, reinterpret_cast<unsigned char*>(digest.data()), &length) != 1) {
        std::abort();
    }
    digest.resize(length);
    return digest;
}

std::string sha256_hex(std::string_view bytes) {
    StreamDigest digest(StreamDigest::Kind::Sha256);
    digest.update(bytes);
    return encode_hex(digest.finish());
}

}  // namespace quorvel::update
