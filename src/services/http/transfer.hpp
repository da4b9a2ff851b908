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
// A name is resolved on curl's own resolver threads, within the transfer's
// timeout. A transfer that ends while its name still resolves leaves that
// thread to finish alone: waiting for it would hold the worker, and with it
// every other transfer, for as long as the system resolver takes to give up.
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

struct CurlLibrary;

using Clock = std::chrono::steady_clock;

/// Only these schemes are ever fetched, first request and redirects alike.
inline constexpr std::string_view allowed_protocols = "http,https";

/// Only https: what the self-update fetches, first request and redirects.
inline constexpr std::string_view https_only = "https";

enum class Flow { Continue, Stop };

/// Options beyond the common ones; every one is checked when it is set.
struct TransferOptions {
    std::string_view protocols = allowed_protocols;
    std::string ca_file;                              // extra trust; empty: the system's store
    std::chrono::milliseconds connect_timeout{0};     // 0: within the whole timeout only
    /// A transfer slower than `low_speed_bytes_per_s` for `low_speed_time`
    /// on end fails ("Operation too slow..."); 0 bytes: no such rule.
    std::uint64_t low_speed_bytes_per_s = 0;
    std::chrono::seconds low_speed_time{0};
    std::vector<std::string> headers;                 // "Name: value" lines
};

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
    /// A `timeout` of 0 sets no limit on the whole exchange.
    static Result<std::shared_ptr<Transfer>> create(const std::string& url, const std::string& user_agent,
                                                    std::chrono::milliseconds timeout);
    static Result<std::shared_ptr<Transfer>> create(const std::string& url, const std::string& user_agent,
                                                    std::chrono::milliseconds timeout, const TransferOptions& options);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    /// Called at the end of every head that is not 1xx, with the instant.
    std::function<Flow(const ResponseHead&, Clock::time_point)> on_head;
    /// Called for every piece of the body.
    std::function<Flow(std::string_view)> on_body;
    /// Called on every progress tick of curl (about once a second at least,
    /// more often while bytes flow), so a stop is seen even while nothing
    /// arrives.
    std::function<Flow()> on_progress;

    /// Options of the method and body. The body buffer is kept alive for
    /// the transfer and sent as it is, without a copy.
    /// curl's text when the option cannot be set.
    [[nodiscard]] Result<void> follow_redirects(long max_redirects);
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
    std::size_t body_piece(std::string_view piece);
    int progress_tick();
    [[nodiscard]] bool stopped() const { return m_stopped; }
    /// The transfer ran out of time: its whole timeout or the low-speed
    /// rule. Read after perform() answered.
    [[nodiscard]] bool timed_out() const { return m_timed_out; }
    void set_result(int code);
    [[nodiscard]] std::string error_text(int code) const;

    explicit Transfer(const CurlLibrary& curl);  // use create()

private:
    const CurlLibrary& m_curl;
    CURL* m_easy = nullptr;
    curl_slist* m_headers = nullptr;
    std::shared_ptr<const std::vector<std::uint8_t>> m_body;
    std::string m_method;
    std::vector<char> m_error;  // curl's error buffer
    HeadReader m_reader;
    bool m_stopped = false;
    bool m_timed_out = false;
    std::atomic<bool> m_abandoned{false};
};

/// Runs the transfer to its end: the outcome, or curl's error text.
/// Cancelling the waiter abandons the transfer and throws
/// operation_aborted.
boost::asio::awaitable<Result<Outcome>> perform(std::shared_ptr<Transfer> transfer);

}  // namespace quorvel::http
