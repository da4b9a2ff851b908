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

/// A status code's class is its first digit: 1xx informational, 2xx
/// success, 3xx redirection.
inline constexpr std::uint16_t status_class_size = 100;
inline constexpr std::uint16_t informational_class = 1;
inline constexpr std::uint16_t success_class = 2;
inline constexpr std::uint16_t redirection_class = 3;
/// The largest code the three digits of a status line can carry.
inline constexpr std::uint16_t max_status_code = 999;

[[nodiscard]] constexpr std::uint16_t status_class(std::uint16_t status) {
    return static_cast<std::uint16_t>(status / status_class_size);
}
[[nodiscard]] constexpr bool is_success_status(std::uint16_t status) { return status_class(status) == success_class; }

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
    [[nodiscard]] bool is_redirect() const { return status_class(status) == redirection_class && has_location; }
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
