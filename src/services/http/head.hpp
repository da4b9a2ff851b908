// Response heads as libcurl hands them over, one header line at a time.
//
// A pure reader, apart from the transfers, so that it can be fed any bytes:
// the status of each head, whether it redirects, and the body length it
// announces. The assumption that can fool it: the peer's head. Status,
// length and redirect target are the server's claims; they are shown,
// never trusted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::http {

/// What one response head said.
struct ResponseHead {
    std::uint16_t status = 0;
    bool has_location = false;
    bool has_transfer_encoding = false;
    std::vector<std::string> content_lengths;  // each Content-Length value, trimmed

    /// The body length the head announces: the one Content-Length value
    /// (every copy the same), none with a Transfer-Encoding (the length is
    /// then the encoding's), none without or with differing values.
    [[nodiscard]] std::optional<std::uint64_t> exact_length() const;

    /// A 3xx with a Location: the client goes on to the next request.
    [[nodiscard]] bool is_redirect() const { return status >= 300 && status <= 399 && has_location; }
};

/// Reads header lines, one per call, as curl hands them over (status line
/// first, an empty line last, for every response of the exchange).
class HeadReader {
public:
    enum class Step {
        Line,        // a line of a head that is still open
        InterimEnd,  // a 1xx head ended; another head follows
        HeadEnd,     // a head ended: head() is complete
    };
    Step feed(std::string_view line);
    [[nodiscard]] const ResponseHead& head() const { return m_head; }

private:
    ResponseHead m_head;
    bool m_open = false;
};

}  // namespace quorvel::http
