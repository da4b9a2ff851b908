// HTTP transfers on libcurl, off the runtime's threads and abandonable.
//
// One worker thread per process drives a curl multi handle; a coroutine
// hands it a configured Transfer and waits, cancellably, for the outcome.
// Every transfer allows only http and https, for the request and for every
// redirect, keeps certificate verification on, and reports each response
// head as it ends, so a caller can stop right after the head (the probe) or
// after so many body bytes (the download) instead of reading on. A stop
// asked for by a hook is not an error.
//
// Abandoning: a waiter that is cancelled marks its transfer abandoned and
// wakes the worker; the progress callback then ends the transfer within one
// poll of the worker (curl calls it at least about once a second), and the
// worker drops it. Nothing waits for a transfer that nobody wants.
//
// The assumption that can fool it: the server's head. Status, length and
// redirect target are claims of the peer; they are shown, never trusted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "services/http/head.hpp"

using CURL = void;  // libcurl's easy handle, opaque here
struct curl_slist;

namespace quorvel::http {

using Clock = std::chrono::steady_clock;

/// Only these schemes are ever fetched, first request and redirects alike.
inline constexpr std::string_view allowed_protocols = "http,https";

enum class Flow { Continue, Stop };

struct Outcome {
    bool stopped = false;       // a hook ended the transfer on purpose
    std::string effective_url;  // the URL of the last request, as curl normalised it
    Clock::time_point ended;    // when the worker saw the end
};

/// One exchange: an easy handle with the common options set, and the
/// caller's hooks, which run on the worker thread.
class Transfer {
public:
    /// Errors: curl's text for a handle that cannot be made.
    static Result<std::shared_ptr<Transfer>> create(const std::string& url, const std::string& user_agent,
                                                    std::chrono::milliseconds timeout);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    /// Called at the end of every head that is not 1xx, with the instant.
    std::function<Flow(const ResponseHead&, Clock::time_point)> on_head;
    /// Called for every piece of the body, with its length.
    std::function<Flow(std::size_t)> on_body;

    /// Options of the method and body. The body buffer is kept alive for
    /// the transfer and sent as it is, without a copy.
    void follow_redirects(long max_redirects);
    void set_head();
    /// POST (or `method`, e.g. PUT) with `body`, and header lines such as
    /// "Content-Type: ..."; a line "Name:" removes curl's own header.
    void set_body(std::string_view method, std::shared_ptr<const std::vector<std::uint8_t>> body,
                  const std::vector<std::string>& headers);

    // Worker side.
    [[nodiscard]] CURL* easy() const { return m_easy; }
    [[nodiscard]] bool abandoned() const { return m_abandoned.load(); }
    void abandon() { m_abandoned.store(true); }
    std::size_t header_line(std::string_view line);
    std::size_t body_piece(std::size_t length);
    [[nodiscard]] bool stopped() const { return m_stopped; }
    [[nodiscard]] std::string error_text(int code) const;

    Transfer();  // use create()

private:
    CURL* m_easy = nullptr;
    curl_slist* m_headers = nullptr;
    std::shared_ptr<const std::vector<std::uint8_t>> m_body;
    std::string m_method;
    std::vector<char> m_error;  // curl's error buffer
    HeadReader m_reader;
    bool m_stopped = false;
    std::atomic<bool> m_abandoned{false};
};

/// Runs the transfer to its end: the outcome, or curl's error text.
/// Cancelling the waiter abandons the transfer and throws
/// operation_aborted.
boost::asio::awaitable<Result<Outcome>> perform(std::shared_ptr<Transfer> transfer);

}  // namespace quorvel::http
