// The answer section as the user reads it: the pure half of the DNS
// query, apart from the channel, so that it can be fed any bytes.
#include <string_view>

#include "base/json.hpp"
#include "services/dns/dns.hpp"
#include "services/network/dns_message.hpp"

namespace quorvel::dns_query {

namespace {

// The strings of a TXT record, each made valid UTF-8 on its own, joined.
std::optional<std::string> joined_txt(std::span<const std::uint8_t> data) {
    auto strings = dns::txt_strings(data);
    if (!strings) return std::nullopt;
    std::string text;
    for (const auto& string : *strings) text += to_valid_utf8(string);
    return text;
}

std::optional<std::string> record_text(std::span<const std::uint8_t> message, const dns::Record& record) {
    if (record.type != dns::type_txt) return dns::record_data_text(message, record);
    if (record.data_length == 0 || record.data_offset + record.data_length > message.size()) return std::nullopt;
    return joined_txt(message.subspan(record.data_offset, record.data_length));
}

}  // namespace

Result<AnswerText> answer_text(std::span<const std::uint8_t> message) {
    auto parsed = dns::parse_message(message);
    if (!parsed) return std::move(parsed).take_error();
    AnswerText answer;
    bool first = true;
    for (const auto& record : parsed->records) {
        if (record.section != dns::Section::Answer) continue;
        if (first) answer.ttl = record.ttl;
        first = false;
        auto text = record_text(message, record);
        if (!text) break;
        answer.records.push_back(std::move(*text));
    }
    return answer;
}

}  // namespace quorvel::dns_query
