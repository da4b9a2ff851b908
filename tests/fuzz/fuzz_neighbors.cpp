// Fuzz harness for the neighbour-table readers and the vendor lookup.
//
// One input feeds every reader: as one netlink datagram, as a dump split
// into datagrams (the first byte picks the split size), as /proc/net/arp
// text and as MAC text. Besides the sanitizers' checks, each result must
// keep the readers' promises: well-formed lower-case MAC texts, one entry
// per address, nothing kept from a failed datagram, vendors only from the
// table.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "services/probe/neighbors.hpp"
#include "services/probe/oui.hpp"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

void require_mac_text(std::string_view mac) {
    require(mac.size() == 17);
    for (std::size_t i = 0; i < mac.size(); ++i) {
        const char c = mac[i];
        if (i % 3 == 2) {
            require(c == ':');
        } else {
            require((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        }
    }
    require(mac != "00:00:00:00:00:00" && mac != "ff:ff:ff:ff:ff:ff");
}

void check_single_datagram(std::span<const std::uint8_t> bytes) {
    const auto batch = quorvel::parse_neighbor_dump(bytes);
    if (batch.progress == quorvel::DumpProgress::failed) require(batch.entries.empty());
    std::unordered_set<boost::asio::ip::address> seen;
    for (const auto& entry : batch.entries) {
        require_mac_text(entry.mac);
        require(entry.address.is_v4() || entry.address.to_v6().scope_id() == 0);
        require(seen.insert(entry.address).second);
    }
}

void check_split_dump(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    const std::size_t chunk = std::size_t{bytes.front()} * 4 + 1;
    auto rest = bytes.subspan(1);
    std::size_t calls = 0;
    const quorvel::DumpReceiver receive = [&]() -> std::optional<std::span<const std::uint8_t>> {
        ++calls;
        const auto piece = rest.first(std::min(chunk, rest.size()));
        rest = rest.subspan(piece.size());
        return piece;  // an empty piece ends the dump
    };
    const auto map = quorvel::collect_neighbor_dump(receive, bytes.size() / 2 + 64);
    require(calls <= bytes.size() + 1);
    if (!map) return;
    for (const auto& [address, mac] : *map) require_mac_text(mac);
}

void check_text(std::string_view text) {
    for (const auto& [address, mac] : quorvel::parse_proc_net_arp(text)) {
        require(address.is_v4());
        require_mac_text(mac);
    }
    if (const auto vendor = quorvel::lookup_vendor(text)) {
        const bool listed = std::any_of(quorvel::OUI_TABLE.begin(), quorvel::OUI_TABLE.end(),
                                        [&](const quorvel::OuiEntry& entry) { return entry.vendor == *vendor; });
        require(listed);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    check_single_datagram(bytes);
    check_split_dump(bytes);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the same bytes read as text
    check_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (const auto mac = quorvel::format_mac(bytes.first(std::min<std::size_t>(size, 6)))) require_mac_text(*mac);
    return 0;
}
