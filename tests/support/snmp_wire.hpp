// Building blocks for SNMP messages crafted byte by byte in tests: elements
// are written out tag, length and content, so a fixture can be as broken as
// a test needs (wrong tags, lying lengths, values no agent sends).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::testing {

using Wire = std::vector<std::uint8_t>;

/// The concatenation of the parts.
inline Wire cat(std::initializer_list<Wire> parts) {
    Wire out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

/// One element with a definite length (short form below 128, else 0x81 or
/// 0x82 and the length).
inline Wire tlv(std::uint8_t tag, const Wire& content) {
    Wire out{tag};
    const auto size = content.size();
    if (size < 0x80) {
        out.push_back(static_cast<std::uint8_t>(size));
    } else if (size <= 0xFF) {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(size));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(size >> 8U));
        out.push_back(static_cast<std::uint8_t>(size & 0xFFU));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline Wire bytes_of(std::string_view text) { return Wire(text.begin(), text.end()); }

inline Wire seq(std::initializer_list<Wire> parts) { return tlv(0x30, cat(parts)); }
inline Wire octets(std::string_view text) { return tlv(0x04, bytes_of(text)); }
inline Wire null_value() { return {0x05, 0x00}; }

/// An INTEGER of any of 0..127 (one content byte); wider ones are written
/// out by hand where a test needs them.
inline Wire small_int(std::uint8_t value) { return {0x02, 0x01, value}; }

/// An INTEGER holding a request id, in the shortest form.
inline Wire int_of(std::int64_t value) {
    Wire content;
    for (int shift = 56; shift >= 0; shift -= 8) {
        content.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> static_cast<unsigned>(shift)));
    }
    while (content.size() > 1 && ((content[0] == 0x00 && (content[1] & 0x80U) == 0) ||
                                  (content[0] == 0xFF && (content[1] & 0x80U) != 0))) {
        content.erase(content.begin());
    }
    return tlv(0x02, content);
}

/// 1.3.6.1.2.1.1.5.0 and friends: the OID element of 1.3 followed by the
/// given single-byte arcs (each below 128).
inline Wire oid_13(std::initializer_list<std::uint8_t> arcs) {
    Wire content{0x2B};
    content.insert(content.end(), arcs.begin(), arcs.end());
    return tlv(0x06, content);
}
inline Wire sys_name_oid() { return oid_13({6, 1, 2, 1, 1, 5, 0}); }
inline Wire sys_descr_oid() { return oid_13({6, 1, 2, 1, 1, 1, 0}); }
inline Wire sys_uptime_oid() { return oid_13({6, 1, 2, 1, 1, 3, 0}); }

inline Wire binding(const Wire& name, const Wire& value) { return seq({name, value}); }

/// A whole v2c message: version 1, the community, a PDU of `pdu_tag` with
/// the request id, error status 0, index 0 and the bindings.
inline Wire message(std::string_view community, std::int64_t request_id, std::initializer_list<Wire> bindings,
                    std::uint8_t pdu_tag = 0xA2) {
    Wire list;
    for (const auto& one : bindings) list.insert(list.end(), one.begin(), one.end());
    return seq({small_int(1), octets(community),
                tlv(pdu_tag, cat({int_of(request_id), small_int(0), small_int(0), tlv(0x30, list)}))});
}

/// The request id of a GetRequest built by the program (version, community,
/// then the PDU's first INTEGER), for fakes that answer it; -1 when the
/// datagram is not shaped like one.
inline std::int64_t request_id_of(const Wire& datagram) {
    // 30 L 02 01 01 04 L community A0 L 02 L id...; lengths below 128 only.
    std::size_t at = 2;
    if (datagram.size() < 7 || datagram[0] != 0x30 || datagram[1] >= 0x80) return -1;
    at += 3;  // version
    if (datagram[at] != 0x04 || datagram[at + 1] >= 0x80) return -1;
    at += std::size_t{2} + datagram[at + 1];
    if (at + 4 > datagram.size() || datagram[at] != 0xA0 || datagram[at + 1] >= 0x80) return -1;
    at += 2;
    if (datagram[at] != 0x02) return -1;
    const std::size_t length = datagram[at + 1];
    at += 2;
    if (length == 0 || length > 4 || at + length > datagram.size()) return -1;
    std::uint64_t bits = (datagram[at] & 0x80U) != 0 ? ~std::uint64_t{0} : 0;
    for (std::size_t i = 0; i < length; ++i) bits = (bits << 8U) | datagram[at + i];
    return static_cast<std::int64_t>(bits);
}

}  // namespace quorvel::testing
