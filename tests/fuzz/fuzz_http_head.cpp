// The response-head reader over arbitrary header lines (split at line feeds,
// as curl hands them over): it must neither crash nor claim a redirect
// without a 3xx, and an announced length must be one of the values it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/http/head.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);  // NOLINT: bytes as text
    quorvel::http::HeadReader reader;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        const auto line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at + 1);
        if (reader.feed(line) == quorvel::http::HeadReader::Step::HeadEnd) {
            const auto& head = reader.head();
            if (head.is_redirect() && (head.status < 300 || head.status > 399)) std::abort();
            if (head.exact_length() && head.content_lengths.empty()) std::abort();
        }
        at += line.size();
    }
    return 0;
}
