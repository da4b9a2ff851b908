// Bytes as hexadecimal text: digests in records, sealed secrets, random
// file names.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

/// Two lower-case hexadecimal digits per byte, high digit first.
[[nodiscard]] std::string encode_hex(std::string_view bytes);

/// The same for bytes held as numbers.
[[nodiscard]] std::string encode_hex(std::span<const std::uint8_t> bytes);

}  // namespace quorvel
