#include "services/probe/oui.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace quorvel::probe {
namespace {

constexpr std::size_t oui_digits = 6;

char lower_hex_digit(char c) {
    if (c >= 'A' && c <= 'F') return static_cast<char>(c - 'A' + 'a');
    return c;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

/// OUI_TABLE sorted by prefix with one pair per prefix (the first listed),
/// built on first use. A function-local static is initialised exactly once
/// even when the first lookups race, and is read without a lock after that.
const std::vector<OuiEntry>& sorted_table() {
    static const std::vector<OuiEntry> table = [] {
        std::vector<OuiEntry> entries(OUI_TABLE.begin(), OUI_TABLE.end());
        const auto by_prefix = [](const OuiEntry& a, const OuiEntry& b) { return a.prefix < b.prefix; };
        std::stable_sort(entries.begin(), entries.end(), by_prefix);
        const auto same_prefix = [](const OuiEntry& a, const OuiEntry& b) { return a.prefix == b.prefix; };
        entries.erase(std::unique(entries.begin(), entries.end(), same_prefix), entries.end());
        return entries;
    }();
    return table;
}

}  // namespace

std::optional<std::string_view> lookup_vendor(std::string_view mac) {
    std::array<char, oui_digits> digits{};
    std::size_t count = 0;
    for (const char c : mac) {
        if (count == digits.size()) break;
        if (is_hex_digit(c)) digits.at(count++) = lower_hex_digit(c);
    }
    if (count < digits.size()) return std::nullopt;
    const std::string_view prefix(digits.data(), digits.size());

    const auto& table = sorted_table();
    const auto found = std::lower_bound(table.begin(), table.end(), prefix,
                                        [](const OuiEntry& entry, std::string_view key) { return entry.prefix < key; });
    if (found == table.end() || found->prefix != prefix) return std::nullopt;
    return found->vendor;
}

}  // namespace quorvel::probe
