#include "base/base64.hpp"

#include <sodium.h>

#include <cstdlib>

namespace quorvel {

std::optional<std::string> decode_base64(std::string_view text) {
    if (sodium_init() < 0) std::abort();  // no libsodium: nothing can be decoded
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libsodium writes raw bytes
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

}  // namespace quorvel
