// MAC vendor lookup: the maker of a network card from the first three bytes
// (the OUI) of its MAC address.
//
// The table is a short hand-kept list of the makers a home or office network
// usually holds, not the IEEE registry; a prefix it lacks has no vendor. The
// lookup reads the first six hexadecimal digits of the text, whatever
// separators surround them, so "00:0C:29:..", "00-0c-29-.." and "000c29" all
// match. What can fool it: a locally administered address (the second-lowest
// bit of the first byte set, as virtual machines and randomised Wi-Fi
// addresses use) still carries three bytes that may equal a real maker's
// prefix, and is then named after that maker.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quorvel::probe {

struct OuiEntry {
    std::string_view prefix;  // six lower-case hexadecimal digits
    std::string_view vendor;  // display name
};

/// The vendor table, in no particular order; each prefix occurs once.
/// Kept grouped by vendor, by hand (hence no automatic formatting).
// clang-format off
inline constexpr std::array<OuiEntry, 62> OUI_TABLE{{  // NOLINT(readability-identifier-naming): its documented name
    {"000c6e", "ASUSTek"},     {"001e8c", "ASUSTek"},   {"001731", "ASUSTek"},
    {"001b63", "Apple"},       {"001e52", "Apple"},     {"0026bb", "Apple"},
    {"14109f", "Apple"},       {"28cfe2", "Apple"},     {"3c0754", "Apple"},
    {"7c6d62", "Apple"},       {"a4b197", "Apple"},     {"001124", "Apple"},
    {"001122", "CIMSYS"},
    {"0019e7", "Cisco"},
    {"001cf0", "D-Link"},      {"001e58", "D-Link"},    {"002191", "D-Link"},
    {"001aa0", "Dell"},        {"002219", "Dell"},
    {"001e8a", "eCopy"},
    {"001a11", "Google"},      {"546009", "Google"},
    {"002481", "HP"},
    {"001882", "Huawei"},      {"00259e", "Huawei"},    {"00e0fc", "Huawei"},
    {"001517", "Intel"},       {"001b21", "Intel"},     {"001e67", "Intel"},
    {"001e65", "Intel"},       {"001cc0", "Intel"},     {"001320", "Intel"},
    {"001e33", "Inventec"},
    {"00155d", "Microsoft Hyper-V"},
    {"08000c", "Miklyn"},
    {"0024b2", "Netgear"},
    {"001c42", "Parallels"},
    {"525400", "QEMU"},
    {"28cdc1", "Raspberry Pi"}, {"2ccf67", "Raspberry Pi"}, {"b827eb", "Raspberry Pi"},
    {"d83add", "Raspberry Pi"}, {"dca632", "Raspberry Pi"}, {"e45f01", "Raspberry Pi"},
    {"00e04c", "Realtek"},
    {"00166c", "Samsung"},     {"001632", "Samsung"},
    {"002590", "Super Micro"},
    {"001132", "Synology"},
    {"001d0f", "TP-Link"},     {"002586", "TP-Link"},   {"50c7bf", "TP-Link"},
    {"0019e0", "TP-Link"},
    {"000c29", "VMware"},      {"001c14", "VMware"},    {"005056", "VMware"},
    {"080027", "VirtualBox"},
    {"00163e", "Xensource"},
    {"28e31f", "Xiaomi"},      {"640980", "Xiaomi"},
    {"f0db30", "Yottabyte"},
    {"0019c6", "ZTE"},
}};
// clang-format on

/// The vendor of the MAC address in `mac`: the first six ASCII hexadecimal
/// digits of the text, in either case, with every other character ignored.
/// Absent when the text holds fewer than six digits or the table lacks the
/// prefix. The returned view points into OUI_TABLE and stays valid for the
/// whole process. Safe to call from any thread.
[[nodiscard]] std::optional<std::string_view> lookup_vendor(std::string_view mac);

}  // namespace quorvel::probe
