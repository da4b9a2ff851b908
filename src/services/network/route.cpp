#include "services/network/route.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"

namespace quorvel::network {

namespace {

constexpr std::string_view column_separators = " \t\n\v\f\r";
constexpr std::string_view default_destination = "00000000";
constexpr std::size_t address_column_chars = 8;  // one 32-bit address in hex
// /proc/net/route has one line of about 128 bytes per route.
constexpr std::size_t route_table_max_bytes = std::size_t{4} << 20;
constexpr std::size_t interface_column = 0;
constexpr std::size_t destination_column = 1;
constexpr std::size_t gateway_column = 2;
constexpr std::size_t columns_needed = gateway_column + 1;
constexpr unsigned hex_digit_bits = 4;
constexpr unsigned byte_bits = 8;
constexpr std::uint32_t byte_mask = 0xffU;

std::vector<std::string_view> split_columns(std::string_view line) {
    std::vector<std::string_view> columns;
    std::size_t at = line.find_first_not_of(column_separators);
    while (at != std::string_view::npos) {
        const std::size_t end = line.find_first_of(column_separators, at);
        columns.push_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) break;
        at = line.find_first_not_of(column_separators, end);
    }
    return columns;
}

std::optional<unsigned> hex_digit_value(char digit) {
    if (digit >= '0' && digit <= '9') return static_cast<unsigned>(digit - '0');
    if (digit >= 'a' && digit <= 'f') return static_cast<unsigned>(digit - 'a' + 10);
    if (digit >= 'A' && digit <= 'F') return static_cast<unsigned>(digit - 'A' + 10);
    return std::nullopt;
}

/// Hex digits with an optional leading "+", as an unsigned 32-bit number.
/// The caller has checked the length, so the value cannot overflow.
std::optional<std::uint32_t> parse_hex_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char digit : text) {
        const auto digit_value = hex_digit_value(digit);
        if (!digit_value) return std::nullopt;
        value = (value << hex_digit_bits) | *digit_value;
    }
    return value;
}

std::string dotted_little_endian(std::uint32_t value) {
    std::string text;
    for (unsigned byte = 0; byte < 4; ++byte) {
        if (byte != 0) text += '.';
        text += std::to_string((value >> (byte * byte_bits)) & byte_mask);
    }
    return text;
}

std::optional<DefaultRoute> default_route_of_line(std::string_view line) {
    const auto columns = split_columns(line);
    if (columns.size() < columns_needed) return std::nullopt;
    if (columns[destination_column] != default_destination) return std::nullopt;
    const std::string_view gateway_text = columns[gateway_column];
    if (gateway_text.size() != address_column_chars) return std::nullopt;
    const auto gateway = parse_hex_u32(gateway_text);
    // A zero gateway is a default route straight onto a link (a point-to-point
    // device): nothing to draw as the gateway.
    if (!gateway || *gateway == 0) return std::nullopt;
    return DefaultRoute{dotted_little_endian(*gateway), std::string(columns[interface_column])};
}

}  // namespace

std::optional<DefaultRoute> parse_default_route(std::string_view route_table) {
    bool header = true;
    while (!route_table.empty()) {
        const std::size_t end = route_table.find('\n');
        const std::string_view line = route_table.substr(0, end);
        route_table.remove_prefix(end == std::string_view::npos ? route_table.size() : end + 1);
        if (header) {
            header = false;
            continue;
        }
        if (auto route = default_route_of_line(line)) return route;
    }
    return std::nullopt;
}

std::optional<DefaultRoute> read_default_route(const std::filesystem::path& route_table) {
    const auto text = read_file_bytes(route_table, route_table_max_bytes);
    if (!text) return std::nullopt;
    return parse_default_route(*text);
}

}  // namespace quorvel::network
