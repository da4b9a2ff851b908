#include "services/network/dns_message.hpp"

#include <arpa/inet.h>
#include <ares.h>

#include <array>
#include <climits>
#include <cstdio>
#include <memory>

#include "base/address.hpp"
#include "base/json.hpp"

namespace quorvel::dns {

namespace {

constexpr std::size_t question_fixed_bytes = 4;  // type, class
constexpr std::size_t record_fixed_bytes = 10;   // type, class, ttl, length
constexpr std::size_t ipv4_bytes = 4;
constexpr std::size_t ipv6_bytes = 16;
constexpr std::string_view hex_digits = "0123456789abcdef";

std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8U) | bytes[at + 1]);
}

std::uint32_t read32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24U) | (std::uint32_t{bytes[at + 1]} << 16U) |
           (std::uint32_t{bytes[at + 2]} << 8U) | std::uint32_t{bytes[at + 3]};
}

struct AresFree {
    void operator()(char* text) const { ares_free_string(text); }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Undoes ares_expand_name's escapes: "\." and "\\" stand for the character,
// "\DDD" for the byte of that decimal value.
std::string unescape(std::string_view escaped) {
    std::string raw;
    raw.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\' || i + 1 >= escaped.size()) {
            raw.push_back(escaped[i]);
            continue;
        }
        if (i + 3 < escaped.size() && is_digit(escaped[i + 1]) && is_digit(escaped[i + 2]) &&
            is_digit(escaped[i + 3])) {
            const int value = (escaped[i + 1] - '0') * 100 + (escaped[i + 2] - '0') * 10 + (escaped[i + 3] - '0');
            raw.push_back(static_cast<char>(static_cast<unsigned char>(value & 0xff)));
            i += 3;
            continue;
        }
        raw.push_back(escaped[i + 1]);
        ++i;
    }
    return raw;
}

std::string fqdn_text(std::string name) {
    name.push_back('.');
    return to_valid_utf8(name);
}

std::string generic_text(std::span<const std::uint8_t> data) {
    std::string text = "\\# " + std::to_string(data.size());
    if (!data.empty()) text.push_back(' ');
    for (const auto byte : data) {
        text.push_back(hex_digits[byte >> 4U]);
        text.push_back(hex_digits[byte & 0x0fU]);
    }
    return text;
}

// A name that must end exactly at the end of the record's data.
std::optional<std::string> name_filling(std::span<const std::uint8_t> message, std::size_t offset, std::size_t end) {
    std::size_t used = 0;
    auto name = expand_name(message, offset, used);
    if (!name || offset + used != end) return std::nullopt;
    return std::move(name).value();
}

std::optional<std::string> txt_text(std::span<const std::uint8_t> data) {
    auto strings = txt_strings(data);
    if (!strings) return std::nullopt;
    std::string text;
    for (const auto& string : *strings) {
        if (!text.empty()) text.push_back(' ');
        text.push_back('"');
        for (const char c : string) {
            if (c == '"' || c == '\\') text.push_back('\\');
            text.push_back(c);
        }
        text.push_back('"');
    }
    return to_valid_utf8(text);
}

}  // namespace

std::optional<std::vector<std::string>> txt_strings(std::span<const std::uint8_t> data) {
    std::vector<std::string> strings;
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t length = data[at];
        if (at + 1 + length > data.size()) return std::nullopt;
        strings.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at + 1),
                             data.begin() + static_cast<std::ptrdiff_t>(at + 1 + length));
        at += 1 + length;
    }
    return strings;
}

std::vector<Record> Message::answers() const {
    std::vector<Record> found;
    for (const auto& record : records) {
        if (record.section == Section::Answer) found.push_back(record);
    }
    return found;
}

Result<std::string> expand_name(std::span<const std::uint8_t> message, std::size_t offset, std::size_t& consumed) {
    if (message.size() > max_message_bytes) return make_error("message too long");
    if (offset >= message.size()) return make_error("truncated name");
    char* expanded = nullptr;
    long length = 0;
    const int status = ares_expand_name(message.data() + offset, message.data(), static_cast<int>(message.size()),
                                        &expanded, &length);
    if (status != ARES_SUCCESS || expanded == nullptr || length <= 0) {
        if (expanded != nullptr) ares_free_string(expanded);
        return make_error("bad name");
    }
    const std::unique_ptr<char, AresFree> owned(expanded);
    consumed = static_cast<std::size_t>(length);
    return unescape(owned.get());
}

Result<Message> parse_message(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > max_message_bytes) return make_error("message too long");
    if (bytes.size() < header_bytes) return make_error("truncated header");
    Message message;
    message.header.id = read16(bytes, 0);
    message.header.flags = read16(bytes, 2);
    message.header.question_count = read16(bytes, 4);
    message.header.answer_count = read16(bytes, 6);
    message.header.authority_count = read16(bytes, 8);
    message.header.additional_count = read16(bytes, 10);

    std::size_t at = header_bytes;
    for (std::uint16_t i = 0; i < message.header.question_count; ++i) {
        std::size_t used = 0;
        auto name = expand_name(bytes, at, used);
        if (!name) return make_error("bad question name");
        at += used;
        if (at + question_fixed_bytes > bytes.size()) return make_error("truncated question");
        message.questions.push_back(Question{std::move(name).value(), read16(bytes, at), read16(bytes, at + 2)});
        at += question_fixed_bytes;
    }

    const std::array<std::pair<Section, std::uint16_t>, 3> sections{{
        {Section::Answer, message.header.answer_count},
        {Section::Authority, message.header.authority_count},
        {Section::Additional, message.header.additional_count},
    }};
    for (const auto& [section, count] : sections) {
        for (std::uint16_t i = 0; i < count; ++i) {
            std::size_t used = 0;
            auto name = expand_name(bytes, at, used);
            if (!name) return make_error("bad record name");
            at += used;
            if (at + record_fixed_bytes > bytes.size()) return make_error("truncated record");
            Record record;
            record.section = section;
            record.name = std::move(name).value();
            record.type = read16(bytes, at);
            record.klass = read16(bytes, at + 2);
            record.ttl = read32(bytes, at + 4);
            record.data_length = read16(bytes, at + 8);
            record.data_offset = at + record_fixed_bytes;
            if (record.data_offset + record.data_length > bytes.size()) return make_error("truncated record data");
            at = record.data_offset + record.data_length;
            message.records.push_back(std::move(record));
        }
    }
    return message;
}

std::optional<std::string> record_data_text(std::span<const std::uint8_t> message, const Record& record) {
    if (record.data_length == 0) return std::nullopt;
    if (record.data_offset + record.data_length > message.size()) return std::nullopt;
    const auto data = message.subspan(record.data_offset, record.data_length);
    const std::size_t end = record.data_offset + record.data_length;
    switch (record.type) {
    case type_a: {
        if (data.size() != ipv4_bytes) return std::nullopt;
        std::array<char, INET_ADDRSTRLEN> text{};
        if (inet_ntop(AF_INET, data.data(), text.data(), text.size()) == nullptr) return std::nullopt;
        return std::string(text.data());
    }
    case type_aaaa: {
        if (data.size() != ipv6_bytes) return std::nullopt;
        std::array<char, INET6_ADDRSTRLEN> text{};
        if (inet_ntop(AF_INET6, data.data(), text.data(), text.size()) == nullptr) return std::nullopt;
        return std::string(text.data());
    }
    case type_ptr:
    case type_cname:
    case type_ns: {
        auto name = name_filling(message, record.data_offset, end);
        if (!name) return std::nullopt;
        return fqdn_text(std::move(*name));
    }
    case type_mx: {
        if (data.size() < 3) return std::nullopt;
        auto name = name_filling(message, record.data_offset + 2, end);
        if (!name) return std::nullopt;
        return std::to_string(read16(data, 0)) + " " + fqdn_text(std::move(*name));
    }
    case type_srv: {
        if (data.size() < 7) return std::nullopt;
        auto name = name_filling(message, record.data_offset + 6, end);
        if (!name) return std::nullopt;
        return std::to_string(read16(data, 0)) + " " + std::to_string(read16(data, 2)) + " " +
               std::to_string(read16(data, 4)) + " " + fqdn_text(std::move(*name));
    }
    case type_txt:
        return txt_text(data);
    case type_soa: {
        std::size_t used = 0;
        auto primary = expand_name(message, record.data_offset, used);
        if (!primary || record.data_offset + used >= end) return std::nullopt;
        std::size_t at = record.data_offset + used;
        auto mailbox = expand_name(message, at, used);
        if (!mailbox) return std::nullopt;
        at += used;
        if (at + 20 != end) return std::nullopt;
        std::string text = fqdn_text(std::move(primary).value()) + " " + fqdn_text(std::move(mailbox).value());
        for (std::size_t field = 0; field < 5; ++field) text += " " + std::to_string(read32(message, at + field * 4));
        return text;
    }
    default:
        return generic_text(data);
    }
}

std::optional<std::string> first_answer_text(std::span<const std::uint8_t> message) {
    auto parsed = parse_message(message);
    if (!parsed) return std::nullopt;
    for (const auto& record : parsed->records) {
        if (record.section == Section::Answer) return record_data_text(message, record);
    }
    return std::nullopt;
}

std::string strip_trailing_dots(std::string text) {
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::optional<std::string> reverse_query_name(std::string_view address) {
    if (const auto bytes = parse_ipv4(address)) {
        std::string name;
        for (std::size_t i = ipv4_bytes; i-- > 0;) name += std::to_string((*bytes)[i]) + ".";
        return name + "in-addr.arpa.";
    }
    if (const auto bytes = parse_ipv6(address)) {
        std::string name;
        name.reserve(73);
        for (std::size_t i = ipv6_bytes; i-- > 0;) {
            name.push_back(hex_digits[(*bytes)[i] & 0x0fU]);
            name.push_back('.');
            name.push_back(hex_digits[(*bytes)[i] >> 4U]);
            name.push_back('.');
        }
        return name + "ip6.arpa.";
    }
    return std::nullopt;
}

}  // namespace quorvel::dns
