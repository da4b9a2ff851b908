// The SNMP v2c message codec: BER encoding of one GetRequest and decoding of
// the agent's answer, as pure functions over byte buffers.
//
// A message is SEQUENCE { version INTEGER, community OCTET STRING, PDU }, the
// PDU a context-tagged SEQUENCE { request-id, error-status, error-index,
// variable-bindings }. Only definite lengths occur (a datagram is one whole
// message); tags are single bytes, as every SNMP type is.
//
// The decoder checks a response in a fixed order and names the first failure
// with one of the texts below; those names reach the user unchanged. The
// variable bindings are read one by one and the first one that cannot be
// read ends the list without an error: an agent's noSuchObject for one OID
// must not hide the values of the others.
//
// The assumption that can fool it: that an answer from the agent's address
// is the agent's. The request id and the community are compared, which stops
// stray and stale datagrams, not a forger on the path.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quorvel::snmp {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

/// A request or a response datagram is at most this long; a longer datagram
/// is cut to it on receipt.
inline constexpr std::size_t max_message_bytes = 4096;
/// The most arcs of an OID that an answer may carry and still be shown.
inline constexpr std::size_t max_oid_arcs = 128;
/// How deep constructed values nest before the value counts as malformed: a
/// hostile answer could otherwise nest two thousand levels in 4096 bytes.
inline constexpr std::size_t max_value_depth = 16;

// The error names.
inline constexpr std::string_view asn_parse_error = "AsnParseError";
inline constexpr std::string_view asn_invalid_len = "AsnInvalidLen";
inline constexpr std::string_view asn_wrong_type = "AsnWrongType";
inline constexpr std::string_view asn_unsupported_type = "AsnUnsupportedType";
inline constexpr std::string_view asn_eof = "AsnEof";
inline constexpr std::string_view asn_int_overflow = "AsnIntOverflow";
inline constexpr std::string_view unsupported_version = "UnsupportedVersion";
inline constexpr std::string_view request_id_mismatch = "RequestIdMismatch";
inline constexpr std::string_view community_mismatch = "CommunityMismatch";
inline constexpr std::string_view value_out_of_range = "ValueOutOfRange";
inline constexpr std::string_view send_error = "SendError";
inline constexpr std::string_view receive_error = "ReceiveError";

// Tags.
inline constexpr std::uint8_t tag_integer = 0x02;
inline constexpr std::uint8_t tag_octet_string = 0x04;
inline constexpr std::uint8_t tag_null = 0x05;
inline constexpr std::uint8_t tag_oid = 0x06;
inline constexpr std::uint8_t tag_sequence = 0x30;
inline constexpr std::uint8_t tag_set = 0x31;
inline constexpr std::uint8_t tag_ip_address = 0x40;
inline constexpr std::uint8_t tag_counter32 = 0x41;
inline constexpr std::uint8_t tag_gauge32 = 0x42;
inline constexpr std::uint8_t tag_time_ticks = 0x43;
inline constexpr std::uint8_t tag_opaque = 0x44;
inline constexpr std::uint8_t tag_counter64 = 0x46;
inline constexpr std::uint8_t tag_get_request = 0xA0;
inline constexpr std::uint8_t tag_response = 0xA2;

inline constexpr std::int64_t snmp_v2c = 1;  // the version field's value

/// The encoding rule of an OID: at least two arcs, the first at most 2, the
/// second at most 39.
[[nodiscard]] bool encodable_oid(std::span<const std::uint32_t> arcs);

/// The datagram of a GetRequest for one name with a NULL value, error status
/// and index 0. Errors: "oid out of encoding range" (see encodable_oid),
/// "request larger than 4096 bytes".
[[nodiscard]] Result<Bytes> encode_get_request(std::string_view community, std::int32_t request_id,
                                               std::span<const std::uint32_t> arcs);

/// One variable binding of a response, both sides as text.
struct Binding {
    std::string oid;
    std::string value;

    friend bool operator==(const Binding&, const Binding&) = default;
};

/// Checks a response to the request `request_id` sent with `community` and
/// reads its bindings. The error is the name of the first failed check.
[[nodiscard]] Result<std::vector<Binding>> decode_response(ByteView datagram, std::string_view community,
                                                           std::int32_t request_id);

/// The dotted text of an OID's content octets; "Invalid OID: {error name}"
/// for content that cannot be read as one.
[[nodiscard]] std::string oid_text(ByteView content);

/// The text of one encoded value (tag, length and content); the error names
/// why it cannot be shown (unknown tag, malformed encoding).
[[nodiscard]] Result<std::string> render_value(ByteView encoded);

}  // namespace quorvel::snmp
