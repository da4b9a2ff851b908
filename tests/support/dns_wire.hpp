// Building blocks for DNS messages crafted byte by byte in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::testing {

/// Wire form of a name from its labels (each label's bytes as given, dots
/// included), ending with the root.
inline std::vector<std::uint8_t> wire_name(const std::vector<std::string>& labels) {
    std::vector<std::uint8_t> out;
    for (const auto& label : labels) {
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
    }
    out.push_back(0);
    return out;
}

/// A 16-bit value in network order.
inline void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8U));
    out.push_back(static_cast<std::uint8_t>(value & 0xffU));
}

/// A 32-bit value in network order.
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value >> 16U));
    put16(out, static_cast<std::uint16_t>(value & 0xffffU));
}

}  // namespace quorvel::testing
