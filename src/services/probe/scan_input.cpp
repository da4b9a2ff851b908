#include "services/probe/scan_input.hpp"

#include <algorithm>
#include <bitset>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>

#include "base/address.hpp"
#include "base/text.hpp"

namespace quorvel::probe {

namespace {

// IPv4 blocks wider than /22 hold more than MAX_SCAN_HOSTS addresses; from
// /22 to /30 the network and broadcast addresses are left out (1022 for /22).
constexpr unsigned ipv4_bits = 32;
constexpr unsigned ipv4_min_prefix = 22;
constexpr unsigned ipv4_last_prefix_without_edges = 30;
// IPv6 blocks keep every address, so /120 (256) is the widest accepted.
constexpr unsigned ipv6_bits = 128;
constexpr unsigned ipv6_min_prefix = 120;
static_assert(ipv6_bits - ipv6_min_prefix <= 8, "IPv6 host bits are expanded within the last byte");
static_assert(std::size_t{1} << (ipv4_bits - ipv4_min_prefix) <= MAX_SCAN_HOSTS + 2);

constexpr std::uint32_t max_port = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint16_t last_well_known_port = 1024;

constexpr std::string_view bad_address_syntax = "invalid IP address syntax";

std::string empty_range_text() { return "empty range"; }
std::string range_too_large_text() { return "range too large (max " + std::to_string(MAX_SCAN_HOSTS) + " hosts)"; }
std::string ipv6_too_wide_text() {
    return "IPv6 CIDR too wide (use /" + std::to_string(ipv6_min_prefix) + " or narrower, max " +
           std::to_string(MAX_SCAN_HOSTS) + " hosts)";
}
std::string bad_cidr_text() { return "invalid CIDR: " + std::string(bad_address_syntax); }
std::string start_after_end_text() { return "range start > end"; }
std::string bad_ip_text(std::string_view stripped) {
    return "invalid IP '" + std::string(stripped) + "': " + std::string(bad_address_syntax);
}
std::string custom_ports_required_text() { return "custom_ports_required"; }
std::string too_many_ports_text() { return "too_many_ports:" + std::to_string(MAX_SCAN_PORTS); }
std::string bad_port_text(std::string_view item) { return "invalid port: " + std::string(item); }
std::string bad_port_range_text(std::string_view item) { return "invalid port range: " + std::string(item); }

std::string_view trim(std::string_view text) { return trim_unicode_whitespace(text); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// The pieces of `text` between every `separator`, empty ones included.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        const std::size_t at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

/// A decimal number of at most `max` (any number of digits, leading zeros
/// included); nullopt for anything else.
std::optional<std::uint32_t> parse_decimal(std::string_view text, std::uint32_t max) {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > max) return std::nullopt;  // before the next step could overflow
    }
    return value;
}

// ---------------------------------------------------------------- 128-bit arithmetic

// An IPv6 address as a number, for the span of a start-end range. Written
// out in two halves: the compiler's 128-bit integer is an extension.
struct Wide {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

Wide wide_of(std::span<const std::uint8_t> bytes) {
    Wide value;
    for (std::size_t i = 0; i < 8; ++i) value.high = (value.high << 8) | bytes[i];
    for (std::size_t i = 8; i < 16; ++i) value.low = (value.low << 8) | bytes[i];
    return value;
}

/// a - b for a >= b.
Wide difference(Wide a, Wide b) {
    const std::uint64_t borrow = a.low < b.low ? 1 : 0;
    return Wide{a.high - b.high - borrow, a.low - b.low};
}

/// The address `step` above `start`, wrapping past the top (the caller
/// never goes beyond its end address).
IpAddress ipv6_after(Wide start, std::uint64_t step) {
    Wide value{start.high, start.low + step};
    if (value.low < start.low) ++value.high;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[7 - i] = static_cast<std::uint8_t>((value.high >> (8 * i)) & 0xffU);
        bytes[15 - i] = static_cast<std::uint8_t>((value.low >> (8 * i)) & 0xffU);
    }
    return ipv6_from_bytes(bytes);
}

// ---------------------------------------------------------------- range forms

Result<std::vector<IpAddress>> expand_cidr(std::string_view text) {
    const std::size_t slash = text.find('/');
    const auto address = parse_ip_literal(text.substr(0, slash));
    if (!address) return make_error(bad_cidr_text());
    const unsigned width = address->is_v4() ? ipv4_bits : ipv6_bits;
    const auto prefix = parse_decimal(text.substr(slash + 1), width);
    if (!prefix) return make_error(bad_cidr_text());

    std::vector<IpAddress> addresses;
    if (address->is_v4()) {
        if (*prefix < ipv4_min_prefix) return make_error(range_too_large_text());
        const unsigned host_bits = ipv4_bits - *prefix;
        const std::uint32_t mask = ~((std::uint32_t{1} << host_bits) - 1);  // host_bits <= 10
        const std::uint32_t network = ipv4_bits_of(*address) & mask;
        std::uint32_t first = network;
        std::uint32_t count = std::uint32_t{1} << host_bits;
        if (*prefix <= ipv4_last_prefix_without_edges) {
            first += 1;
            count -= 2;
        }
        addresses.reserve(count);
        // Counted rather than compared with the last address, which may be
        // 255.255.255.255 itself.
        for (std::uint32_t i = 0; i < count; ++i) addresses.push_back(ipv4_from_bits(first + i));
        return addresses;
    }

    if (*prefix < ipv6_min_prefix) return make_error(ipv6_too_wide_text());
    const unsigned host_bits = ipv6_bits - *prefix;  // within the last byte
    std::array<std::uint8_t, 16> bytes{};
    bytes = ip_bytes(*address);
    const unsigned count = 1U << host_bits;
    const auto network_low = static_cast<std::uint8_t>(bytes[15] & ~(count - 1));
    addresses.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        bytes[15] = static_cast<std::uint8_t>(network_low + i);
        addresses.push_back(ipv6_from_bytes(bytes));
    }
    return addresses;
}

/// Every address from `start` to `end` of one family, or the refusal of a
/// reversed or too long span.
Result<std::vector<IpAddress>> expand_span(const IpAddress& start, const IpAddress& end) {
    if (end < start) return make_error(start_after_end_text());
    std::vector<IpAddress> addresses;
    if (start.is_v4()) {
        const std::uint32_t span = ipv4_bits_of(end) - ipv4_bits_of(start);
        if (span >= MAX_SCAN_HOSTS) return make_error(range_too_large_text());
        addresses.reserve(span + 1);
        for (std::uint32_t i = 0; i <= span; ++i) addresses.push_back(ipv4_from_bits(ipv4_bits_of(start) + i));
        return addresses;
    }
    const Wide first = wide_of(ip_bytes(start));
    const Wide span = difference(wide_of(ip_bytes(end)), first);
    if (span.high != 0 || span.low >= MAX_SCAN_HOSTS) return make_error(range_too_large_text());
    addresses.reserve(span.low + 1);
    for (std::uint64_t i = 0; i <= span.low; ++i) addresses.push_back(ipv6_after(first, i));
    return addresses;
}

/// The two sides of a start-end text, when both are plain literals of one
/// family; nullopt when the text is no span.
std::optional<std::pair<IpAddress, IpAddress>> span_ends(std::string_view text) {
    const std::size_t hyphen = text.find('-');
    if (hyphen == std::string_view::npos) return std::nullopt;
    const auto start = parse_ip_literal(trim(text.substr(0, hyphen)));
    const auto end = parse_ip_literal(trim(text.substr(hyphen + 1)));
    if (!start || !end || !same_family(*start, *end)) return std::nullopt;
    return std::pair{*start, *end};
}

Result<std::vector<IpAddress>> parse_list(std::string_view text) {
    std::vector<IpAddress> addresses;
    for (const auto piece : split(text, ',')) {
        const auto item = trim(piece);
        if (item.empty()) continue;
        auto address = parse_ip(item);
        if (!address) return std::move(address).take_error();
        addresses.push_back(*address);
    }
    return addresses;
}

// ---------------------------------------------------------------- ports

/// An optional single "+" and decimal digits, at most 65535.
std::optional<std::uint32_t> parse_port_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    return parse_port(text);
}

using PortSet = std::bitset<max_port + 1>;

std::vector<std::uint16_t> ports_of(const PortSet& set) {
    std::vector<std::uint16_t> ports;
    ports.reserve(set.count());
    for (std::uint32_t port = 1; port <= max_port; ++port) {
        if (set.test(port)) ports.push_back(static_cast<std::uint16_t>(port));
    }
    return ports;
}

/// Adds one item of a port list to `set`, or names why it is no port.
Result<void> add_port_item(std::string_view item, PortSet& set) {
    if (item.find('-') != std::string_view::npos) {
        const auto parts = split(item, '-');
        if (parts.size() != 2) return make_error(bad_port_range_text(item));
        const auto first_text = trim(parts[0]);
        const auto last_text = trim(parts[1]);
        const auto first = parse_port_number(first_text);
        if (!first) return make_error(bad_port_text(first_text));
        const auto last = parse_port_number(last_text);
        if (!last) return make_error(bad_port_text(last_text));
        if (*first < 1 || *first > *last) return make_error(bad_port_range_text(item));
        for (std::uint32_t port = *first; port <= *last; ++port) set.set(port);
        return {};
    }
    const auto port = parse_port_number(item);
    if (!port || *port == 0) return make_error(bad_port_text(item));
    set.set(*port);
    return {};
}

}  // namespace

// ---------------------------------------------------------------- IpAddress

IpAddress ipv4_from_bits(std::uint32_t bits) { return boost::asio::ip::address_v4(bits); }

IpAddress ipv6_from_bytes(const std::array<std::uint8_t, 16>& bytes) { return boost::asio::ip::address_v6(bytes); }

std::uint32_t ipv4_bits_of(const IpAddress& address) { return address.is_v4() ? address.to_v4().to_uint() : 0; }

std::array<std::uint8_t, 16> ip_bytes(const IpAddress& address) {
    std::array<std::uint8_t, 16> bytes{};
    if (address.is_v4()) {
        const auto four = address.to_v4().to_bytes();
        std::copy(four.begin(), four.end(), bytes.begin());
    } else {
        bytes = address.to_v6().to_bytes();
    }
    return bytes;
}

std::optional<IpAddress> parse_ip_literal(std::string_view text) {
    if (const auto v4 = parse_ipv4(text)) return boost::asio::ip::address_v4(*v4);
    if (const auto v6 = parse_ipv6(text)) return ipv6_from_bytes(*v6);
    return std::nullopt;
}

std::string format_ip(const IpAddress& address) {
    const auto dotted = [](std::span<const std::uint8_t> four) {
        std::string text;
        for (std::size_t i = 0; i < 4; ++i) {
            if (i != 0) text += '.';
            text += std::to_string(four[i]);
        }
        return text;
    };
    const auto bytes = ip_bytes(address);
    if (address.is_v4()) return dotted(bytes);

    constexpr std::array<std::uint8_t, 12> mapped_prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(mapped_prefix.begin(), mapped_prefix.end(), bytes.begin())) {
        return "::ffff:" + dotted(std::span<const std::uint8_t>(bytes).subspan(12));
    }

    std::array<unsigned, 8> groups{};
    for (std::size_t i = 0; i < 8; ++i) groups[i] = (unsigned{bytes[2 * i]} << 8) | bytes[2 * i + 1];
    // The longest run of zero groups, the first of equals; one zero group
    // alone stays written out.
    std::size_t best_start = 0;
    std::size_t best_length = 0;
    for (std::size_t i = 0; i < 8;) {
        std::size_t length = 0;
        while (i + length < 8 && groups[i + length] == 0) ++length;
        if (length > best_length) {
            best_start = i;
            best_length = length;
        }
        i += length == 0 ? 1 : length;
    }
    if (best_length < 2) best_length = 0;

    constexpr std::string_view hex = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < 8; ++i) {
        if (best_length != 0 && i == best_start) {
            text += "::";
            i += best_length - 1;
            continue;
        }
        if (!text.empty() && !text.ends_with(':')) text += ':';
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (groups[i] >> shift) & 0xfU;
            if (leading && digit == 0 && shift != 0) continue;
            leading = false;
            text += hex[digit];
        }
    }
    return text;
}

Result<IpAddress> parse_ip(std::string_view text) {
    std::string_view stripped = trim(text);
    while (stripped.starts_with('[')) stripped.remove_prefix(1);
    while (stripped.ends_with(']')) stripped.remove_suffix(1);
    const auto address = parse_ip_literal(stripped);
    if (!address) return make_error(bad_ip_text(stripped));
    return *address;
}

Result<std::vector<IpAddress>> parse_range(std::string_view text) {
    text = trim(text);
    if (text.empty()) return make_error(empty_range_text());

    auto addresses = [&]() -> Result<std::vector<IpAddress>> {
        if (text.find('/') != std::string_view::npos) return expand_cidr(text);
        if (const auto ends = span_ends(text)) return expand_span(ends->first, ends->second);
        if (text.find(',') != std::string_view::npos) return parse_list(text);
        auto single = parse_ip(text);
        if (!single) return std::move(single).take_error();
        return std::vector<IpAddress>{*single};
    }();
    if (!addresses) return addresses;

    auto& list = *addresses;
    std::stable_sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    if (list.size() > MAX_SCAN_HOSTS) return make_error(range_too_large_text());
    return addresses;
}

bool is_private_addr(const IpAddress& address) {
    const auto bytes = ip_bytes(address);
    if (address.is_v4()) {
        const std::uint8_t a = bytes[0];
        const std::uint8_t b = bytes[1];
        return a == 10 || (a == 172 && (b & 0xf0U) == 16) || (a == 192 && b == 168) || (a == 169 && b == 254) ||
               a == 127;
    }
    constexpr std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const bool link_local = bytes[0] == 0xfe && (bytes[1] & 0xc0U) == 0x80;  // fe80::/10
    const bool unique_local = (bytes[0] & 0xfeU) == 0xfc;                    // fc00::/7
    return link_local || unique_local || std::equal(loopback.begin(), loopback.end(), bytes.begin());
}

bool has_public_addr(std::span<const IpAddress> addresses) {
    return std::any_of(addresses.begin(), addresses.end(),
                       [](const IpAddress& address) { return !is_private_addr(address); });
}

// ---------------------------------------------------------------- ports

std::vector<std::uint16_t> preset_ports(std::string_view preset) {
    if (preset == well_known_port_preset) {
        std::vector<std::uint16_t> ports(last_well_known_port);
        for (std::uint16_t i = 0; i < last_well_known_port; ++i) ports[i] = static_cast<std::uint16_t>(i + 1);
        return ports;
    }
    return {COMMON_PORTS.begin(), COMMON_PORTS.end()};
}

Result<std::vector<std::uint16_t>> parse_port_list(std::string_view text) {
    text = trim(text);
    // 8 KiB, and every order and repetition of items comes out sorted once.
    auto set = std::make_unique<PortSet>();
    for (const auto piece : split(text, ',')) {
        const auto item = trim(piece);
        if (item.empty()) continue;
        if (auto added = add_port_item(item, *set); !added) return std::move(added).take_error();
    }
    return ports_of(*set);
}

Result<std::vector<std::uint16_t>> build_port_list(std::string_view port_preset,
                                                   const std::optional<std::string>& custom_ports) {
    if (port_preset == well_known_port_preset) return preset_ports(port_preset);

    const std::string_view custom = custom_ports ? trim(*custom_ports) : std::string_view{};
    if (port_preset == custom_port_preset) {
        if (custom.empty()) return make_error(custom_ports_required_text());
        auto ports = parse_port_list(custom);
        if (!ports) return ports;
        if (ports->empty()) return make_error(custom_ports_required_text());
        if (ports->size() > MAX_SCAN_PORTS) return make_error(too_many_ports_text());
        return ports;
    }

    std::vector<std::uint16_t> preset = preset_ports(port_preset);
    if (custom.empty()) return preset;
    auto extra = parse_port_list(custom);
    if (!extra) return extra;
    // Both lists are sorted and free of duplicates, so adding the new ports
    // and sorting is their union, in linear time even for "1-65535".
    std::vector<std::uint16_t> ports;
    ports.reserve(preset.size() + extra->size());
    std::set_union(preset.begin(), preset.end(), extra->begin(), extra->end(), std::back_inserter(ports));
    if (ports.size() > MAX_SCAN_PORTS) return make_error(too_many_ports_text());
    return ports;
}

}  // namespace quorvel::probe
