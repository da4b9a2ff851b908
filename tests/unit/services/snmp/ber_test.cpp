#include "services/snmp/ber.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/snmp_wire.hpp"

namespace quorvel::snmp {
namespace {

using testing::binding;
using testing::bytes_of;
using testing::cat;
using testing::int_of;
using testing::message;
using testing::null_value;
using testing::octets;
using testing::seq;
using testing::small_int;
using testing::sys_descr_oid;
using testing::sys_name_oid;
using testing::sys_uptime_oid;
using testing::tlv;
using testing::Wire;

const std::vector<std::uint32_t> sys_name_arcs{1, 3, 6, 1, 2, 1, 1, 5, 0};

// ---------------------------------------------------------------- encoding

TEST(SnmpBerEncode, GetRequestMatchesTheWireFormByteForByte) {
    // The GetRequest for sysName.0 with community "public" and request id 0,
    // written out from the message layout by hand.
    const Wire expected{0x30, 0x26, 0x02, 0x01, 0x01, 0x04, 0x06, 'p',  'u',  'b',  'l',  'i',  'c',  0xA0,
                        0x19, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x0E, 0x30, 0x0C,
                        0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00, 0x05, 0x00};
    const auto encoded = encode_get_request("public", 0, sys_name_arcs);
    ASSERT_TRUE(encoded.ok()) << encoded.error();
    EXPECT_EQ(*encoded, expected);
}

TEST(SnmpBerEncode, RequestIdsTakeTheShortestTwosComplementForm) {
    struct Case {
        std::int32_t id;
        Wire integer;
    };
    const Case cases[] = {
        {0, {0x02, 0x01, 0x00}},
        {127, {0x02, 0x01, 0x7F}},
        {128, {0x02, 0x02, 0x00, 0x80}},  // a leading zero keeps it positive
        {255, {0x02, 0x02, 0x00, 0xFF}},
        {256, {0x02, 0x02, 0x01, 0x00}},
        {std::numeric_limits<std::int32_t>::max(), {0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto encoded = encode_get_request("", c.id, sys_name_arcs);
        ASSERT_TRUE(encoded.ok());
        // 30 L 02 01 01 04 00 A0 L, then the request id.
        const Wire id(encoded->begin() + 9, encoded->begin() + 9 + static_cast<std::ptrdiff_t>(c.integer.size()));
        EXPECT_EQ(id, c.integer);
    }
}

TEST(SnmpBerEncode, OidArcsInBase128) {
    struct Case {
        std::vector<std::uint32_t> arcs;
        Wire content;
    };
    const Case cases[] = {
        {{0, 0}, {0x00}},
        {{2, 39}, {0x77}},  // the largest pair that fits the encoding rule
        {{1, 3, 127}, {0x2B, 0x7F}},
        {{1, 3, 128}, {0x2B, 0x81, 0x00}},
        {{1, 3, 16383}, {0x2B, 0xFF, 0x7F}},
        {{1, 3, 4294967295U}, {0x2B, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        const auto encoded = encode_get_request("", 0, c.arcs);
        ASSERT_TRUE(encoded.ok());
        const Wire expected_binding = seq({tlv(0x06, c.content), null_value()});
        const Wire tail(encoded->end() - static_cast<std::ptrdiff_t>(expected_binding.size()), encoded->end());
        EXPECT_EQ(tail, expected_binding);
    }
}

TEST(SnmpBerEncode, OidsOutsideTheEncodingRuleAreRefused) {
    const std::vector<std::vector<std::uint32_t>> refused{{}, {1}, {3, 0}, {1, 40}, {0, 4294967295U}};
    for (const auto& arcs : refused) {
        EXPECT_FALSE(encodable_oid(arcs));
        const auto encoded = encode_get_request("public", 0, arcs);
        ASSERT_FALSE(encoded.ok());
        EXPECT_EQ(encoded.error(), "oid out of encoding range");
    }
}

TEST(SnmpBerEncode, TheRequestMustFitOneDatagram) {
    // With a community of 256 bytes or more both lengths take the 0x82 form:
    // 4 + 3 (version) + 4 + community + 27 (PDU) = 38 + community bytes.
    constexpr std::size_t fits = max_message_bytes - 38;
    const auto largest = encode_get_request(std::string(fits, 'c'), 0, sys_name_arcs);
    ASSERT_TRUE(largest.ok());
    EXPECT_EQ(largest->size(), max_message_bytes);
    const auto one_more = encode_get_request(std::string(fits + 1, 'c'), 0, sys_name_arcs);
    ASSERT_FALSE(one_more.ok());
    EXPECT_EQ(one_more.error(), "request larger than 4096 bytes");
    const std::vector<std::uint32_t> long_oid(5000, 1);
    ASSERT_FALSE(encode_get_request("", 0, long_oid).ok());
}

// ---------------------------------------------------------------- response checks

Wire good_response() { return message("public", 7, {binding(sys_name_oid(), octets("qv-agent"))}); }

TEST(SnmpBerDecode, ReadsTheBindingsOfAMatchingResponse) {
    const auto bindings = decode_response(good_response(), "public", 7);
    ASSERT_TRUE(bindings.ok()) << bindings.error();
    ASSERT_EQ(bindings->size(), 1U);
    EXPECT_EQ((*bindings)[0], (Binding{"1.3.6.1.2.1.1.5.0", "qv-agent"}));
}

// A PDU with the given header INTEGERs (written out whole) and bindings.
Wire with_header(const Wire& id, const Wire& status, const Wire& index, std::uint8_t pdu_tag = 0xA2,
                 std::string_view community = "public") {
    return seq({small_int(1), octets(community),
                tlv(pdu_tag, cat({id, status, index, seq({binding(sys_name_oid(), null_value())})}))});
}

TEST(SnmpBerDecode, EveryCheckNamesItsFailure) {
    const Wire nine_byte_int{0x02, 0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* what;
        Wire datagram;
        std::string_view error;
    };
    const Case cases[] = {
        // The outer SEQUENCE.
        {"nothing at all", {}, asn_eof},
        {"not a SEQUENCE", small_int(1), asn_wrong_type},
        {"a tag without a length", {0x30}, asn_invalid_len},
        {"a length beyond the datagram", {0x30, 0x05, 0x02, 0x01}, asn_invalid_len},
        {"the indefinite length form", {0x30, 0x80, 0x00, 0x00}, asn_invalid_len},
        {"a long length that is cut off", {0x30, 0x82, 0x01}, asn_invalid_len},
        {"nine length bytes", {0x30, 0x89, 1, 1, 1, 1, 1, 1, 1, 1, 1}, asn_invalid_len},
        {"a multi-byte tag", {0x3F, 0x01, 0x00}, asn_parse_error},
        // The version.
        {"version 0 (v1)", seq({small_int(0), octets("public")}), unsupported_version},
        {"version 3", seq({small_int(3), octets("public")}), unsupported_version},
        {"a version of nine bytes", seq({nine_byte_int, octets("public")}), asn_int_overflow},
        {"an empty version", seq({Wire{0x02, 0x00}, octets("public")}), asn_invalid_len},
        {"no version", seq({}), asn_eof},
        // The community and the PDU that follows it.
        {"no community", seq({small_int(1)}), asn_eof},
        {"a community that is no OCTET STRING", seq({small_int(1), small_int(5)}), asn_wrong_type},
        {"nothing after the community", seq({small_int(1), octets("public")}), asn_eof},
        {"a v1 trap PDU", with_header(small_int(7), small_int(0), small_int(0), 0xA4), asn_wrong_type},
        {"a SEQUENCE in place of a PDU", with_header(small_int(7), small_int(0), small_int(0), 0x30),
         asn_wrong_type},
        // The PDU's header.
        {"a request id of 2^31", with_header(int_of(2147483648), small_int(0), small_int(0)), value_out_of_range},
        {"a request id below -2^31", with_header(int_of(-2147483649LL), small_int(0), small_int(0)),
         value_out_of_range},
        {"a request id of nine bytes", with_header(nine_byte_int, small_int(0), small_int(0)), asn_int_overflow},
        {"a negative error status", with_header(small_int(7), int_of(-1), small_int(0)), value_out_of_range},
        {"an error index of 2^31", with_header(small_int(7), small_int(0), int_of(2147483648)), value_out_of_range},
        {"a missing error index",
         seq({small_int(1), octets("public"), tlv(0xA2, cat({small_int(7), small_int(0)}))}), asn_eof},
        {"no bindings list",
         seq({small_int(1), octets("public"), tlv(0xA2, cat({small_int(7), small_int(0), small_int(0)}))}),
         asn_eof},
        {"a bindings list that is no SEQUENCE",
         seq({small_int(1), octets("public"),
              tlv(0xA2, cat({small_int(7), small_int(0), small_int(0), octets("x")}))}),
         asn_wrong_type},
        // Type, id and community of a well-formed message, in that order.
        {"a GetRequest in place of a Response", with_header(small_int(7), small_int(0), small_int(0), 0xA0),
         asn_wrong_type},
        {"a Report", with_header(small_int(7), small_int(0), small_int(0), 0xA8), asn_wrong_type},
        {"a GetRequest with another id: the type is checked first",
         with_header(small_int(8), small_int(0), small_int(0), 0xA0), asn_wrong_type},
        {"another request id", with_header(small_int(8), small_int(0), small_int(0)), request_id_mismatch},
        {"a negative request id", with_header(int_of(-1), small_int(0), small_int(0)), request_id_mismatch},
        {"another id and another community: the id is checked first",
         with_header(small_int(8), small_int(0), small_int(0), 0xA2, "private"), request_id_mismatch},
        {"another community", with_header(small_int(7), small_int(0), small_int(0), 0xA2, "private"),
         community_mismatch},
        {"a community that is a prefix", with_header(small_int(7), small_int(0), small_int(0), 0xA2, "publi"),
         community_mismatch},
        {"a community in other letter case", with_header(small_int(7), small_int(0), small_int(0), 0xA2, "Public"),
         community_mismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto decoded = decode_response(c.datagram, "public", 7);
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error(), c.error);
    }
}

TEST(SnmpBerDecode, ErrorStatusAndIndexAreNotExamined) {
    // tooBig (1) at index 1, still in range: the bindings are read as sent.
    const auto decoded = decode_response(with_header(small_int(7), small_int(1), small_int(1)), "public", 7);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->size(), 1U);
    const auto largest = decode_response(with_header(small_int(7), int_of(2147483647), int_of(2147483647)), "public", 7);
    EXPECT_TRUE(largest.ok());
}

TEST(SnmpBerDecode, ADatagramCutShortFailsItsLengths) {
    // What a datagram longer than the receive buffer looks like once cut.
    Wire long_reply = message("public", 7, {binding(sys_name_oid(), octets(std::string(5000, 'x')))});
    long_reply.resize(max_message_bytes);
    const auto decoded = decode_response(long_reply, "public", 7);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), asn_invalid_len);
}

TEST(SnmpBerDecode, TheFirstUnreadableBindingEndsTheListWithoutAnError) {
    const Wire first = binding(sys_name_oid(), octets("a"));
    const Wire third = binding(sys_uptime_oid(), Wire{0x43, 0x01, 0x05});
    struct Case {
        const char* what;
        Wire second;
        std::size_t kept;
    };
    const Case cases[] = {
        {"readable", binding(sys_descr_oid(), octets("b")), 3},
        {"noSuchObject", binding(sys_descr_oid(), Wire{0x80, 0x00}), 1},
        {"noSuchInstance", binding(sys_descr_oid(), Wire{0x81, 0x00}), 1},
        {"endOfMibView", binding(sys_descr_oid(), Wire{0x82, 0x00}), 1},
        {"a BOOLEAN", binding(sys_descr_oid(), Wire{0x01, 0x01, 0xFF}), 1},
        {"a name that is no OID", binding(octets("1.3.6"), null_value()), 1},
        {"no value", seq({sys_descr_oid()}), 1},
        {"a binding that is no SEQUENCE", octets("x"), 1},
        {"a value whose length lies", binding(sys_descr_oid(), Wire{0x04, 0x09, 'a'}), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto decoded = decode_response(message("public", 7, {first, c.second, third}), "public", 7);
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        ASSERT_EQ(decoded->size(), c.kept);
        EXPECT_EQ((*decoded)[0], (Binding{"1.3.6.1.2.1.1.5.0", "a"}));
    }
}

TEST(SnmpBerDecode, BindingNamesAreTheAgentsNotTheRequestedOnes) {
    const auto decoded =
        decode_response(message("public", 0, {binding(testing::oid_13({6, 1, 4, 1, 99}), small_int(3))}), "public", 0);
    ASSERT_TRUE(decoded.ok());
    ASSERT_EQ(decoded->size(), 1U);
    EXPECT_EQ((*decoded)[0], (Binding{"1.3.6.1.4.1.99", "3"}));
}

// ---------------------------------------------------------------- values

Wire nested_sequences(std::size_t depth) {
    Wire value = null_value();
    for (std::size_t i = 0; i < depth; ++i) value = tlv(0x30, value);
    return value;
}

TEST(SnmpBerValues, EachTypeHasItsText) {
    Wire arcs_128{0x2B};  // 1.3 and 126 more arcs
    arcs_128.insert(arcs_128.end(), 126, 0x01);
    Wire arcs_129 = arcs_128;
    arcs_129.push_back(0x01);
    const Wire oid_of_128_arcs = tlv(0x06, arcs_128);
    const Wire oid_of_129_arcs = tlv(0x06, arcs_129);
    struct Case {
        const char* what;
        Wire encoded;
        std::string text;
    };
    const Case cases[] = {
        {"NULL", null_value(), "null"},
        {"zero", {0x02, 0x01, 0x00}, "0"},
        {"minus one", {0x02, 0x01, 0xFF}, "-1"},
        {"128 with its sign byte", {0x02, 0x02, 0x00, 0x80}, "128"},
        {"-129", {0x02, 0x02, 0xFF, 0x7F}, "-129"},
        {"the smallest 64-bit integer", {0x02, 0x08, 0x80, 0, 0, 0, 0, 0, 0, 0}, "-9223372036854775808"},
        {"ASCII text", octets("qv-agent"), "qv-agent"},
        {"an empty string", octets(""), ""},
        {"UTF-8 kept", octets("caf\xC3\xA9"), "caf\xC3\xA9"},
        {"a stray byte replaced", octets("a\xFF" "b"), "a\xEF\xBF\xBD" "b"},
        {"a cut sequence replaced", octets("a\xC3"), "a\xEF\xBF\xBD"},
        {"an OID", testing::oid_13({6, 1}), "1.3.6.1"},
        {"the largest first byte the encoder writes", {0x06, 0x01, 0x77}, "2.39"},
        {"a first arc of 2 with a large second", {0x06, 0x02, 0x88, 0x37}, "2.999"},
        {"an OID of 128 arcs", oid_of_128_arcs, "1.3" + [] {
             std::string tail;
             for (int i = 0; i < 126; ++i) tail += ".1";
             return tail;
         }()},
        {"an OID of 129 arcs", oid_of_129_arcs, "Invalid OID: AsnInvalidLen"},
        {"an empty OID", {0x06, 0x00}, "Invalid OID: AsnInvalidLen"},
        {"an OID ending inside an arc", {0x06, 0x02, 0x2B, 0x86}, "Invalid OID: AsnEof"},
        {"an arc beyond 32 bits", {0x06, 0x06, 0x2B, 0x90, 0x80, 0x80, 0x80, 0x00}, "Invalid OID: AsnIntOverflow"},
        {"an arc beyond 64 bits", {0x06, 0x0C, 0x2B, 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
         "Invalid OID: AsnIntOverflow"},
        {"Counter32 with every bit set", {0x41, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
        {"Counter32 without its zero byte", {0x41, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
        {"Gauge32", {0x42, 0x01, 0x05}, "5"},
        {"TimeTicks as hundredths", {0x43, 0x03, 0x01, 0x86, 0xA0}, "100000"},
        {"Counter64 at its largest", {0x46, 0x09, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         "18446744073709551615"},
        {"IpAddress", {0x40, 0x04, 10, 0, 0, 5}, "IP ADDRESS: 10.0.0.5"},
        {"Opaque", {0x44, 0x03, 1, 2, 255}, "OPAQUE: [1, 2, 255]"},
        {"empty Opaque", {0x44, 0x00}, "OPAQUE: []"},
        {"SEQUENCE", seq({null_value(), small_int(7)}), "SEQUENCE: [null, 7]"},
        {"SET", {0x31, 0x00}, "SET: []"},
        {"a PDU as a value", tlv(0xA2, null_value()), "SNMP RESPONSE: [null]"},
        {"another constructed tag", tlv(0x65, octets("x")), "CONSTRUCTED 0x65: [x]"},
        {"sixteen levels of nesting", nested_sequences(16),
         "SEQUENCE: [SEQUENCE: [SEQUENCE: [SEQUENCE: [SEQUENCE: [SEQUENCE: [SEQUENCE: [SEQUENCE: [SEQUENCE: "
         "[SEQUENCE: [SEQUENCE: [SEQUENCE: [SEQUENCE: [SEQUENCE: [SEQUENCE: [SEQUENCE: [null]]]]]]]]]]]]]]]]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto text = render_value(c.encoded);
        ASSERT_TRUE(text.ok()) << text.error();
        EXPECT_EQ(*text, c.text);
    }
}

TEST(SnmpBerValues, ValuesWithoutATextAreNotDecodable) {
    struct Case {
        const char* what;
        Wire encoded;
        std::string_view error;
    };
    const Case cases[] = {
        {"NULL with content", {0x05, 0x01, 0x00}, asn_invalid_len},
        {"an empty INTEGER", {0x02, 0x00}, asn_invalid_len},
        {"an INTEGER of nine bytes", {0x02, 0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, asn_int_overflow},
        {"Counter32 beyond 32 bits", {0x41, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00}, asn_int_overflow},
        {"Counter64 beyond 64 bits", {0x46, 0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, asn_int_overflow},
        {"an empty TimeTicks", {0x43, 0x00}, asn_invalid_len},
        {"IpAddress of three bytes", {0x40, 0x03, 10, 0, 0}, asn_invalid_len},
        {"IpAddress of five bytes", {0x40, 0x05, 10, 0, 0, 5, 1}, asn_invalid_len},
        {"noSuchObject", {0x80, 0x00}, asn_unsupported_type},
        {"noSuchInstance", {0x81, 0x00}, asn_unsupported_type},
        {"endOfMibView", {0x82, 0x00}, asn_unsupported_type},
        {"BOOLEAN", {0x01, 0x01, 0xFF}, asn_unsupported_type},
        {"a SEQUENCE holding an unknown value", seq({null_value(), Wire{0x80, 0x00}}), asn_unsupported_type},
        {"a SEQUENCE whose element lies about its length", {0x30, 0x02, 0x04, 0x05}, asn_invalid_len},
        {"seventeen levels of nesting", nested_sequences(17), asn_parse_error},
        {"nothing", {}, asn_eof},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto text = render_value(c.encoded);
        ASSERT_FALSE(text.ok()) << *text;
        EXPECT_EQ(text.error(), c.error);
    }
}

TEST(SnmpBerValues, AnOidValueThatCannotBeShownStillYieldsAnEntry) {
    // Unlike a broken name's TLV, a readable TLV with unreadable arcs is shown.
    const auto decoded =
        decode_response(message("public", 0, {binding(sys_name_oid(), Wire{0x06, 0x01, 0x86})}), "public", 0);
    ASSERT_TRUE(decoded.ok());
    ASSERT_EQ(decoded->size(), 1U);
    EXPECT_EQ((*decoded)[0].value, "Invalid OID: AsnEof");
    const auto bad_name =
        decode_response(message("public", 0, {binding(Wire{0x06, 0x00}, null_value())}), "public", 0);
    ASSERT_TRUE(bad_name.ok());
    ASSERT_EQ(bad_name->size(), 1U);
    EXPECT_EQ((*bad_name)[0].oid, "Invalid OID: AsnInvalidLen");
}

TEST(SnmpBerValues, OidTextRoundTripsWhatTheEncoderWrites) {
    const std::vector<std::vector<std::uint32_t>> oids{
        {1, 3, 6, 1, 2, 1, 1, 5, 0}, {0, 0}, {2, 39, 4294967295U}, {1, 3, 128, 16384, 2097152}};
    for (const auto& arcs : oids) {
        const auto encoded = encode_get_request("", 0, arcs);
        ASSERT_TRUE(encoded.ok());
        // The request ends with the binding's 06 L content 05 00; every OID
        // here is shorter than 128 bytes, so L is one byte.
        const std::size_t content_end = encoded->size() - 2;
        std::size_t start = 0;
        for (std::size_t at = 0; at + 2 <= content_end; ++at) {
            if ((*encoded)[at] == 0x06 && at + 2 + (*encoded)[at + 1] == content_end) start = at + 2;
        }
        ASSERT_NE(start, 0U);
        std::string expected;
        for (std::size_t i = 0; i < arcs.size(); ++i) expected += (i != 0 ? "." : "") + std::to_string(arcs[i]);
        EXPECT_EQ(oid_text(ByteView(encoded->data() + start, content_end - start)), expected);
    }
}

}  // namespace
}  // namespace quorvel::snmp
