#include "services/http/head.hpp"

#include <algorithm>
#include <charconv>

namespace quorvel::http {

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool name_is(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    return std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::uint64_t> ResponseHead::exact_length() const {
    if (has_transfer_encoding || content_lengths.empty()) return std::nullopt;
    const auto first = parse_length(content_lengths.front());
    if (!first) return std::nullopt;
    for (const auto& value : content_lengths) {
        if (parse_length(value) != first) return std::nullopt;
    }
    return first;
}

HeadReader::Step HeadReader::feed(std::string_view line) {
    const auto text = trim(line);
    if (text.starts_with("HTTP/")) {
        m_head = ResponseHead{};
        m_open = true;
        const auto space = text.find(' ');
        if (space != std::string_view::npos) {
            const auto code = text.substr(space + 1, 3);
            unsigned value = 0;
            const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), value);
            if (error == std::errc{} && end == code.data() + code.size() && value <= max_status_code)
                m_head.status = static_cast<std::uint16_t>(value);
        }
        return Step::Line;
    }
    if (text.empty()) {
        if (!m_open) return Step::Line;  // the blank line after trailers
        m_open = false;
        return status_class(m_head.status) == informational_class ? Step::InterimEnd : Step::HeadEnd;
    }
    if (!m_open) return Step::Line;
    if (name_is(text, "content-length")) {
        m_head.content_lengths.emplace_back(trim(text.substr(text.find(':') + 1)));
    } else if (name_is(text, "transfer-encoding")) {
        m_head.has_transfer_encoding = true;
    } else if (name_is(text, "location")) {
        m_head.has_location = !trim(text.substr(text.find(':') + 1)).empty();
    }
    return Step::Line;
}

}  // namespace quorvel::http
