// A small walker over DNS messages (RFC 1035 wire form).
//
// It reads the 12-byte header, steps over the questions and reads every
// resource record of the three record sections into offsets, and turns one
// record's data into text. Names are expanded by c-ares's ares_expand_name,
// which follows compression pointers and refuses loops and pointers out of
// the message; its escapes are undone so that a name comes back as the raw
// label bytes joined with ".", and the text forms pass those bytes through
// lossy UTF-8 replacement, since names from the network are arbitrary bytes.
//
// The assumption that can fool it: the counts in the header. They are only
// claims; every step checks that its bytes exist and a record whose data runs
// past the end stops the walk with an error, never a read beyond the buffer.
// Unknown record types are still walked (their length is known); their data
// is shown in the generic "\# length hex" form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quorvel::dns {

inline constexpr std::size_t header_bytes = 12;
/// A UDP or TCP DNS message never exceeds 16-bit length.
inline constexpr std::size_t max_message_bytes = 65535;

inline constexpr std::uint16_t type_a = 1;
inline constexpr std::uint16_t type_ns = 2;
inline constexpr std::uint16_t type_cname = 5;
inline constexpr std::uint16_t type_soa = 6;
inline constexpr std::uint16_t type_ptr = 12;
inline constexpr std::uint16_t type_mx = 15;
inline constexpr std::uint16_t type_txt = 16;
inline constexpr std::uint16_t type_aaaa = 28;
inline constexpr std::uint16_t type_srv = 33;
inline constexpr std::uint16_t class_in = 1;
/// The response code: the low four bits of the header's flags.
inline constexpr std::uint16_t rcode_mask = 0x000fU;

struct Header {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::uint16_t question_count = 0;
    std::uint16_t answer_count = 0;
    std::uint16_t authority_count = 0;
    std::uint16_t additional_count = 0;

    [[nodiscard]] bool is_response() const { return (flags & 0x8000U) != 0; }
    [[nodiscard]] std::uint8_t rcode() const { return static_cast<std::uint8_t>(flags & rcode_mask); }
};

struct Question {
    std::string name;  // raw label bytes joined with "."; "" for the root
    std::uint16_t type = 0;
    std::uint16_t klass = 0;
};

enum class Section { Answer, Authority, Additional };

struct Record {
    Section section = Section::Answer;
    std::string name;  // raw label bytes joined with "."; "" for the root
    std::uint16_t type = 0;
    std::uint16_t klass = 0;  // for mDNS, the top bit is the cache-flush flag
    std::uint32_t ttl = 0;
    std::size_t data_offset = 0;  // into the message
    std::size_t data_length = 0;
};

struct Message {
    Header header;
    std::vector<Question> questions;
    std::vector<Record> records;  // answers, then authority, then additional

    /// The records of the answer section, in order.
    [[nodiscard]] std::vector<Record> answers() const;
};

/// Expands the (possibly compressed) name at `offset` of `message`: raw
/// label bytes joined with ".", no final dot, "" for the root. `consumed` is
/// the length of the name where it stands (a pointer counts 2). Errors:
/// truncation, a loop, a pointer outside the message.
[[nodiscard]] Result<std::string> expand_name(std::span<const std::uint8_t> message, std::size_t offset,
                                              std::size_t& consumed);

/// Walks the whole message. Errors name the first thing that does not fit.
[[nodiscard]] Result<Message> parse_message(std::span<const std::uint8_t> bytes);

/// The record's data in text form, made valid UTF-8: a name as a fully
/// qualified text with its final "." (PTR, CNAME, NS), an address (A,
/// AAAA), "preference name." (MX), "priority weight port target." (SRV),
/// quoted strings (TXT), the SOA fields, else "\# length hex". None when
/// the record carries no data or its data does not decode.
[[nodiscard]] std::optional<std::string> record_data_text(std::span<const std::uint8_t> message,
                                                          const Record& record);

/// The character strings of a TXT record's data, as raw bytes; none when a
/// length runs past the end.
[[nodiscard]] std::optional<std::vector<std::string>> txt_strings(std::span<const std::uint8_t> data);

/// The data text of the first answer record, whatever its type; none when
/// the message does not parse, has no answer, or that record has no data.
[[nodiscard]] std::optional<std::string> first_answer_text(std::span<const std::uint8_t> message);

/// `text` without any of its trailing "." (all of them).
[[nodiscard]] std::string strip_trailing_dots(std::string text);

/// The PTR query name of an address literal: "d.c.b.a.in-addr.arpa." for
/// IPv4, the 32 reversed nibbles and "ip6.arpa." (73 characters) for IPv6;
/// none for anything else.
[[nodiscard]] std::optional<std::string> reverse_query_name(std::string_view address);

}  // namespace quorvel::dns
