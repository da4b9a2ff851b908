#include "services/snmp/ber.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "base/json.hpp"

namespace quorvel::snmp {

namespace {

constexpr std::uint8_t constructed_bit = 0x20;
constexpr std::uint8_t high_tag_number = 0x1F;  // the low five bits of a tag that continues in more bytes
constexpr std::uint8_t long_length = 0x80;
constexpr std::uint8_t continuation = 0x80;   // of a base-128 OID sub-identifier
constexpr unsigned base128_group_bits = 7;    // the rest of each byte of a sub-identifier
constexpr std::uint8_t base128_group_mask = 0x7F;
constexpr std::size_t base128_max_groups = 10;  // 64 bits in 7-bit groups
// The SNMP PDU tags (context-specific, constructed) that only ever get shown.
constexpr std::uint8_t tag_get_next_request = 0xA1;
constexpr std::uint8_t tag_set_request = 0xA3;
constexpr std::uint8_t tag_trap = 0xA4;
constexpr std::uint8_t tag_get_bulk_request = 0xA5;
constexpr std::uint8_t tag_inform_request = 0xA6;
constexpr std::uint8_t tag_snmpv2_trap = 0xA7;
constexpr std::uint8_t tag_report = 0xA8;
constexpr std::uint32_t oid_first_arc_max = 2;
constexpr std::uint32_t oid_second_arc_max = 39;
constexpr std::uint64_t oid_arcs_per_first = 40;
constexpr std::size_t counter32_bytes = 4;
constexpr std::size_t counter64_bytes = 8;
constexpr std::size_t integer_bytes = 8;
constexpr std::size_t ip_address_bytes = 4;

constexpr std::string_view oid_range_text = "oid out of encoding range";
constexpr std::string_view too_large_text = "request larger than 4096 bytes";
constexpr std::string_view invalid_oid_prefix = "Invalid OID: ";

Error fail(std::string_view name) { return make_error(std::string(name)); }

// ---------------------------------------------------------------- encoding

void append_length(Bytes& out, std::size_t length) {
    if (length < long_length) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    std::array<std::uint8_t, sizeof(std::size_t)> digits{};
    std::size_t count = 0;
    for (std::size_t rest = length; rest != 0; rest >>= 8U) digits[count++] = static_cast<std::uint8_t>(rest & 0xFFU);
    out.push_back(static_cast<std::uint8_t>(long_length | count));
    for (std::size_t i = count; i > 0; --i) out.push_back(digits[i - 1]);
}

void append_tlv(Bytes& out, std::uint8_t tag, ByteView content) {
    out.push_back(tag);
    append_length(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
}

// The shortest two's-complement form: no leading byte that only repeats the
// sign of the next one.
Bytes integer_content(std::int64_t value) {
    Bytes bytes;
    for (std::size_t i = integer_bytes; i > 0; --i) {
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> ((i - 1) * 8U)));
    }
    std::size_t skip = 0;
    while (skip + 1 < bytes.size()) {
        const bool redundant_zero = bytes[skip] == 0x00 && (bytes[skip + 1] & 0x80U) == 0;
        const bool redundant_ones = bytes[skip] == 0xFF && (bytes[skip + 1] & 0x80U) != 0;
        if (!redundant_zero && !redundant_ones) break;
        ++skip;
    }
    return {bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end()};
}

void append_integer(Bytes& out, std::int64_t value) { append_tlv(out, tag_integer, integer_content(value)); }

void append_base128(Bytes& out, std::uint64_t value) {
    std::array<std::uint8_t, base128_max_groups> groups{};
    std::size_t count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(value & base128_group_mask);
        value >>= base128_group_bits;
    } while (value != 0);
    for (std::size_t i = count; i > 0; --i) {
        out.push_back(static_cast<std::uint8_t>(groups[i - 1] | (i > 1 ? continuation : 0)));
    }
}

Bytes oid_content(std::span<const std::uint32_t> arcs) {
    Bytes out;
    append_base128(out, arcs[0] * oid_arcs_per_first + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) append_base128(out, arcs[i]);
    return out;
}

// ---------------------------------------------------------------- decoding

struct Tlv {
    std::uint8_t tag = 0;
    ByteView content;
};

// Reads the element at the front of `input` and moves `input` past it.
Result<Tlv> read_tlv(ByteView& input) {
    if (input.empty()) return fail(asn_eof);
    const std::uint8_t tag = input[0];
    if ((tag & high_tag_number) == high_tag_number) return fail(asn_parse_error);
    if (input.size() < 2) return fail(asn_invalid_len);
    std::size_t at = 1;
    const std::uint8_t first = input[at++];
    std::size_t length = first;
    if (first >= long_length) {
        const std::size_t count = first & 0x7FU;
        // 0x80 is the indefinite form, which a datagram never needs.
        if (count == 0 || count > sizeof(std::size_t) || input.size() - at < count) return fail(asn_invalid_len);
        length = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (length > (std::numeric_limits<std::size_t>::max() >> 8U)) return fail(asn_invalid_len);
            length = (length << 8U) | input[at++];
        }
    }
    if (input.size() - at < length) return fail(asn_invalid_len);
    Tlv tlv{tag, input.subspan(at, length)};
    input = input.subspan(at + length);
    return tlv;
}

Result<ByteView> expect(ByteView& input, std::uint8_t tag) {
    auto tlv = read_tlv(input);
    if (!tlv) return std::move(tlv).take_error();
    if (tlv->tag != tag) return fail(asn_wrong_type);
    return tlv->content;
}

Result<std::int64_t> signed_value(ByteView content) {
    if (content.empty()) return fail(asn_invalid_len);
    if (content.size() > integer_bytes) return fail(asn_int_overflow);
    std::uint64_t bits = (content[0] & 0x80U) != 0 ? std::numeric_limits<std::uint64_t>::max() : 0;
    for (const std::uint8_t byte : content) bits = (bits << 8U) | byte;
    return static_cast<std::int64_t>(bits);
}

// Counters and gauges are unsigned: a value with the top bit set carries one
// leading zero byte, and agents that leave it out are read the same way.
Result<std::uint64_t> unsigned_value(ByteView content, std::size_t width) {
    if (content.empty()) return fail(asn_invalid_len);
    if (content.size() > width && content[0] == 0x00) content = content.subspan(1);
    if (content.size() > width) return fail(asn_int_overflow);
    std::uint64_t value = 0;
    for (const std::uint8_t byte : content) value = (value << 8U) | byte;
    return value;
}

Result<std::string> signed_text(ByteView content) {
    auto value = signed_value(content);
    if (!value) return std::move(value).take_error();
    return std::to_string(*value);
}

Result<std::string> unsigned_text(ByteView content, std::size_t width) {
    auto value = unsigned_value(content, width);
    if (!value) return std::move(value).take_error();
    return std::to_string(*value);
}

std::string_view constructed_label(std::uint8_t tag) {
    switch (tag) {
        case tag_sequence: return "SEQUENCE: ";
        case tag_set: return "SET: ";
        case tag_get_request: return "SNMP GET REQUEST: ";
        case tag_get_next_request: return "SNMP GET NEXT REQUEST: ";
        case tag_response: return "SNMP RESPONSE: ";
        case tag_set_request: return "SNMP SET REQUEST: ";
        case tag_trap: return "SNMP TRAP: ";
        case tag_get_bulk_request: return "SNMP GET BULK REQUEST: ";
        case tag_inform_request: return "SNMP INFORM REQUEST: ";
        case tag_snmpv2_trap: return "SNMPV2 TRAP: ";
        case tag_report: return "SNMP REPORT: ";
        default: return {};
    }
}

std::string hex_byte(std::uint8_t byte) {
    static constexpr std::string_view digits = "0123456789ABCDEF";
    return {digits[byte >> 4U], digits[byte & 0x0FU]};
}

Result<std::string> render(const Tlv& tlv, std::size_t depth);

Result<std::string> render_constructed(const Tlv& tlv, std::size_t depth) {
    if (depth >= max_value_depth) return fail(asn_parse_error);
    std::string_view label = constructed_label(tlv.tag);
    std::string text = label.empty() ? "CONSTRUCTED 0x" + hex_byte(tlv.tag) + ": " : std::string(label);
    text += '[';
    ByteView rest = tlv.content;
    for (bool first = true; !rest.empty(); first = false) {
        auto element = read_tlv(rest);
        if (!element) return std::move(element).take_error();
        auto inner = render(*element, depth + 1);
        if (!inner) return inner;
        if (!first) text += ", ";
        text += *inner;
    }
    text += ']';
    return text;
}

Result<std::string> render(const Tlv& tlv, std::size_t depth) {
    const ByteView content = tlv.content;
    switch (tlv.tag) {
        case tag_null:
            if (!content.empty()) return fail(asn_invalid_len);
            return std::string("null");
        case tag_integer:
            return signed_text(content);
        case tag_octet_string:
            return to_valid_utf8(
                std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast): bytes viewed as chars
        case tag_oid:
            return oid_text(content);
        case tag_counter32:
        case tag_gauge32:
        case tag_time_ticks:
            return unsigned_text(content, counter32_bytes);
        case tag_counter64:
            return unsigned_text(content, counter64_bytes);
        case tag_ip_address: {
            if (content.size() != ip_address_bytes) return fail(asn_invalid_len);
            std::string text = "IP ADDRESS: ";
            for (std::size_t i = 0; i < content.size(); ++i) {
                if (i != 0) text += '.';
                text += std::to_string(content[i]);
            }
            return text;
        }
        case tag_opaque: {
            std::string text = "OPAQUE: [";
            for (std::size_t i = 0; i < content.size(); ++i) {
                if (i != 0) text += ", ";
                text += std::to_string(content[i]);
            }
            text += ']';
            return text;
        }
        default:
            break;
    }
    // noSuchObject, noSuchInstance, endOfMibView, BOOLEAN and every other
    // primitive type have no text here.
    if ((tlv.tag & constructed_bit) == 0) return fail(asn_unsupported_type);
    return render_constructed(tlv, depth);
}

bool is_pdu_tag(std::uint8_t tag) {
    // Every PDU type of v2c; 0xA4, the v1 trap, is not one.
    constexpr std::array<std::uint8_t, 8> pdu_tags{0xA0, 0xA1, 0xA2, 0xA3, 0xA5, 0xA6, 0xA7, 0xA8};
    return std::find(pdu_tags.begin(), pdu_tags.end(), tag) != pdu_tags.end();
}

bool fits_index(std::int64_t value) { return value >= 0 && value <= std::numeric_limits<std::int32_t>::max(); }

}  // namespace

bool encodable_oid(std::span<const std::uint32_t> arcs) {
    return arcs.size() >= 2 && arcs[0] <= oid_first_arc_max && arcs[1] <= oid_second_arc_max;
}

Result<Bytes> encode_get_request(std::string_view community, std::int32_t request_id,
                                 std::span<const std::uint32_t> arcs) {
    if (!encodable_oid(arcs)) return fail(oid_range_text);
    // A community or an OID this long cannot fit; checked first so that an
    // absurd one is never copied around.
    if (community.size() > max_message_bytes || arcs.size() > max_message_bytes) return fail(too_large_text);

    Bytes binding;
    append_tlv(binding, tag_oid, oid_content(arcs));
    append_tlv(binding, tag_null, {});
    Bytes bindings;
    append_tlv(bindings, tag_sequence, binding);
    Bytes pdu;
    append_integer(pdu, request_id);
    append_integer(pdu, 0);  // error status
    append_integer(pdu, 0);  // error index
    append_tlv(pdu, tag_sequence, bindings);
    Bytes message;
    append_integer(message, snmp_v2c);
    append_tlv(message, tag_octet_string,
               ByteView(reinterpret_cast<const std::uint8_t*>(community.data()), community.size()));  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast): chars sent as bytes
    append_tlv(message, tag_get_request, pdu);
    Bytes datagram;
    append_tlv(datagram, tag_sequence, message);
    if (datagram.size() > max_message_bytes) return fail(too_large_text);
    return datagram;
}

Result<std::vector<Binding>> decode_response(ByteView datagram, std::string_view community,
                                             std::int32_t request_id) {
    ByteView input = datagram;
    auto message = expect(input, tag_sequence);
    if (!message) return std::move(message).take_error();
    ByteView body = *message;

    auto version_content = expect(body, tag_integer);
    if (!version_content) return std::move(version_content).take_error();
    auto version = signed_value(*version_content);
    if (!version) return std::move(version).take_error();
    if (*version != snmp_v2c) return fail(unsupported_version);

    auto received_community = expect(body, tag_octet_string);
    if (!received_community) return std::move(received_community).take_error();
    if (body.empty()) return fail(asn_eof);

    auto pdu = read_tlv(body);
    if (!pdu) return std::move(pdu).take_error();
    if (!is_pdu_tag(pdu->tag)) return fail(asn_wrong_type);
    ByteView fields = pdu->content;

    std::array<std::int64_t, 3> header{};  // request id, error status, error index
    for (auto& value : header) {
        auto content = expect(fields, tag_integer);
        if (!content) return std::move(content).take_error();
        auto number = signed_value(*content);
        if (!number) return std::move(number).take_error();
        value = *number;
    }
    if (!std::in_range<std::int32_t>(header[0]) || !fits_index(header[1]) || !fits_index(header[2])) {
        return fail(value_out_of_range);
    }
    auto bindings = expect(fields, tag_sequence);
    if (!bindings) return std::move(bindings).take_error();

    if (pdu->tag != tag_response) return fail(asn_wrong_type);
    if (header[0] != request_id) return fail(request_id_mismatch);
    const ByteView sent(reinterpret_cast<const std::uint8_t*>(community.data()), community.size());  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast): chars compared as bytes
    if (!std::ranges::equal(*received_community, sent)) return fail(community_mismatch);

    std::vector<Binding> entries;
    ByteView rest = *bindings;
    while (!rest.empty()) {
        auto pair = expect(rest, tag_sequence);
        if (!pair) break;
        ByteView inside = *pair;
        auto name = expect(inside, tag_oid);
        if (!name) break;
        auto value = read_tlv(inside);
        if (!value) break;
        auto text = render(*value, 0);
        if (!text) break;
        entries.push_back(Binding{oid_text(*name), std::move(*text)});
    }
    return entries;
}

std::string oid_text(ByteView content) {
    const auto invalid = [](std::string_view name) { return std::string(invalid_oid_prefix) + std::string(name); };
    if (content.empty()) return invalid(asn_invalid_len);
    std::vector<std::uint64_t> subidentifiers;
    std::uint64_t value = 0;
    bool open = false;
    for (const std::uint8_t byte : content) {
        if (value > (std::numeric_limits<std::uint64_t>::max() >> base128_group_bits)) return invalid(asn_int_overflow);
        value = (value << base128_group_bits) | (byte & base128_group_mask);
        open = (byte & continuation) != 0;
        if (!open) {
            subidentifiers.push_back(value);
            value = 0;
        }
    }
    if (open) return invalid(asn_eof);
    // The first sub-identifier holds two arcs: 40 x first + second, where a
    // first arc of 2 takes every value from 80 up.
    const std::uint64_t head = subidentifiers[0];
    const std::uint64_t first = std::min<std::uint64_t>(head / oid_arcs_per_first, oid_first_arc_max);
    std::vector<std::uint64_t> arcs{first, head - first * oid_arcs_per_first};
    arcs.insert(arcs.end(), subidentifiers.begin() + 1, subidentifiers.end());
    if (arcs.size() > max_oid_arcs) return invalid(asn_invalid_len);
    std::string text;
    for (std::size_t i = 0; i < arcs.size(); ++i) {
        if (arcs[i] > std::numeric_limits<std::uint32_t>::max()) return invalid(asn_int_overflow);
        if (i != 0) text += '.';
        text += std::to_string(arcs[i]);
    }
    return text;
}

Result<std::string> render_value(ByteView encoded) {
    auto tlv = read_tlv(encoded);
    if (!tlv) return std::move(tlv).take_error();
    return render(*tlv, 0);
}

}  // namespace quorvel::snmp
