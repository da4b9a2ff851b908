#include "services/http/transfer.hpp"

#include <curl/curl.h>

#include <map>
#include <mutex>
#include <thread>

#include "runtime/reply_cell.hpp"

namespace quorvel::http {

namespace {

/// The longest the worker sleeps without a wake; curl's own timers cut it
/// shorter whenever a transfer needs attention.
constexpr int worker_poll_ms = 1000;

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// The process's one multi handle and the thread that drives it. It lives
// until the process ends (which ends with _exit), so it is never torn down.
class Worker {
public:
    static Worker& instance() {
        static Worker* worker = new Worker();  // NOLINT(cppcoreguidelines-owning-memory): lives for the process
        return *worker;
    }

    void submit(std::shared_ptr<Transfer> transfer, std::shared_ptr<runtime::ReplyCell<Result<Outcome>>> cell) {
        {
            const std::scoped_lock lock(m_mutex);
            m_incoming.push_back(Entry{std::move(transfer), std::move(cell)});
        }
        wake();
    }

    void wake() { curl_multi_wakeup(m_multi); }

private:
    struct Entry {
        std::shared_ptr<Transfer> transfer;
        std::shared_ptr<runtime::ReplyCell<Result<Outcome>>> cell;
    };

    Worker() : m_multi(curl_multi_init()), m_thread([this] { run(); }) {}

    void run() {
        std::map<CURL*, Entry> running;
        for (;;) {
            std::vector<Entry> incoming;
            {
                const std::scoped_lock lock(m_mutex);
                incoming.swap(m_incoming);
            }
            for (auto& entry : incoming) {
                CURL* easy = entry.transfer->easy();
                if (entry.transfer->abandoned() || curl_multi_add_handle(m_multi, easy) != CURLM_OK) {
                    entry.cell->deliver(make_error("transfer could not start"));
                    continue;
                }
                running.emplace(easy, std::move(entry));
            }
            int active = 0;
            curl_multi_perform(m_multi, &active);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                const auto found = running.find(message->easy_handle);
                if (found == running.end()) continue;
                const auto code = message->data.result;
                auto entry = std::move(found->second);
                running.erase(found);
                entry.transfer->set_result(code);
                curl_multi_remove_handle(m_multi, entry.transfer->easy());
                entry.cell->deliver(outcome_of(*entry.transfer, code));
            }
            curl_multi_poll(m_multi, nullptr, 0, worker_poll_ms, nullptr);
        }
    }

    static Result<Outcome> outcome_of(const Transfer& transfer, CURLcode code) {
        const auto ended = Clock::now();
        if (code != CURLE_OK && !transfer.stopped()) return make_error(transfer.error_text(code));
        Outcome outcome;
        outcome.stopped = transfer.stopped();
        outcome.ended = ended;
        char* url = nullptr;
        if (curl_easy_getinfo(transfer.easy(), CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr)
            outcome.effective_url = url;
        return outcome;
    }

    CurlGlobal m_global;
    CURLM* m_multi;
    std::mutex m_mutex;
    std::vector<Entry> m_incoming;  // under m_mutex
    std::thread m_thread;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Transfer*>(self)->header_line(std::string_view(data, size * count));
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Transfer*>(self)->body_piece(std::string_view(data, size * count));
}

int on_xferinfo(void* self, curl_off_t /*dltotal*/, curl_off_t /*dlnow*/, curl_off_t /*ultotal*/,
                curl_off_t /*ulnow*/) {
    return static_cast<Transfer*>(self)->progress_tick();
}

Error curl_error(CURLcode code) { return make_error(curl_easy_strerror(code)); }

// Marks the transfer abandoned when its waiter goes before the outcome.
struct AbandonUnlessDone {
    std::shared_ptr<Transfer> transfer;
    bool done = false;
    ~AbandonUnlessDone() {
        if (done) return;
        transfer->abandon();
        Worker::instance().wake();
    }
};

}  // namespace

Transfer::Transfer() : m_easy(curl_easy_init()), m_error(CURL_ERROR_SIZE, '\0') {}

Transfer::~Transfer() {
    if (m_easy != nullptr) curl_easy_cleanup(m_easy);
    if (m_headers != nullptr) curl_slist_free_all(m_headers);
}

Result<std::shared_ptr<Transfer>> Transfer::create(const std::string& url, const std::string& user_agent,
                                                   std::chrono::milliseconds timeout) {
    return create(url, user_agent, timeout, TransferOptions{});
}

Result<std::shared_ptr<Transfer>> Transfer::create(const std::string& url, const std::string& user_agent,
                                                   std::chrono::milliseconds timeout, const TransferOptions& options) {
    static const CurlGlobal global;
    auto transfer = std::make_shared<Transfer>();
    CURL* easy = transfer->m_easy;
    if (easy == nullptr) return make_error("the HTTP client could not be created");
    const std::string protocols(options.protocols);
    const CURLcode codes[] = {
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->m_error.data()),
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str()),
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols.c_str()),
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols.c_str()),
        curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent.c_str()),
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())),
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L),
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header),
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get()),
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_write),
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get()),
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_xferinfo),
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get()),
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L),
        // A name that still resolves when the transfer ends is left to its
        // thread instead of being waited for on the worker (see above).
        curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L),
    };
    for (const auto code : codes) {
        if (code != CURLE_OK) return curl_error(code);
    }
    if (!options.ca_file.empty()) {
        if (const auto code = curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str()); code != CURLE_OK)
            return curl_error(code);
    }
    if (options.connect_timeout.count() > 0) {
        const auto code =
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
        if (code != CURLE_OK) return curl_error(code);
    }
    if (options.low_speed_bytes_per_s > 0) {
        const CURLcode speed_codes[] = {
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.low_speed_bytes_per_s)),
            curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count())),
        };
        for (const auto code : speed_codes) {
            if (code != CURLE_OK) return curl_error(code);
        }
    }
    if (!options.headers.empty()) {
        for (const auto& header : options.headers) {
            curl_slist* appended = curl_slist_append(transfer->m_headers, header.c_str());
            if (appended == nullptr) return make_error("the HTTP client could not be created");
            transfer->m_headers = appended;
        }
        if (const auto code = curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->m_headers); code != CURLE_OK)
            return curl_error(code);
    }
    return transfer;
}

Result<void> Transfer::follow_redirects(long max_redirects) {
    for (const auto code : {curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 1L),
                            curl_easy_setopt(m_easy, CURLOPT_MAXREDIRS, max_redirects)}) {
        if (code != CURLE_OK) return curl_error(code);
    }
    return {};
}

void Transfer::set_head() { curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L); }

void Transfer::set_body(std::string_view method, std::shared_ptr<const std::vector<std::uint8_t>> body,
                        const std::vector<std::string>& headers) {
    m_body = std::move(body);
    m_method = std::string(method);
    curl_easy_setopt(m_easy, CURLOPT_POST, 1L);
    curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body->size()));
    // An empty body still needs a pointer, or curl reads from stdin.
    static const char nothing = 0;
    curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS,
                     m_body->empty() ? &nothing : reinterpret_cast<const char*>(m_body->data()));  // NOLINT: bytes
    if (m_method != "POST") curl_easy_setopt(m_easy, CURLOPT_CUSTOMREQUEST, m_method.c_str());
    for (const auto& header : headers) m_headers = curl_slist_append(m_headers, header.c_str());
    curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers);
}

std::size_t Transfer::header_line(std::string_view line) {
    if (m_reader.feed(line) != HeadReader::Step::HeadEnd || !on_head) return line.size();
    if (on_head(m_reader.head(), Clock::now()) == Flow::Continue) return line.size();
    m_stopped = true;
    return 0;  // anything but the line's length ends the transfer
}

std::size_t Transfer::body_piece(std::string_view piece) {
    const std::size_t length = piece.size();
    if (!on_body || on_body(piece) == Flow::Continue) return length;
    m_stopped = true;
    return length == 0 ? CURL_WRITEFUNC_ERROR : 0;
}

int Transfer::progress_tick() {
    if (abandoned()) return 1;
    if (!on_progress || on_progress() == Flow::Continue) return 0;
    m_stopped = true;
    return 1;
}

void Transfer::set_result(int code) { m_timed_out = code == CURLE_OPERATION_TIMEDOUT; }

std::string Transfer::error_text(int code) const {
    if (m_error.front() != '\0') return std::string(m_error.data());
    return curl_easy_strerror(static_cast<CURLcode>(code));
}

boost::asio::awaitable<Result<Outcome>> perform(std::shared_ptr<Transfer> transfer) {
    auto cell = std::make_shared<runtime::ReplyCell<Result<Outcome>>>();
    AbandonUnlessDone guard{transfer};
    Worker::instance().submit(transfer, cell);
    co_await runtime::wait_for(cell);
    guard.done = true;
    const std::scoped_lock lock(cell->mutex);
    co_return std::move(*cell->value);
}

}  // namespace quorvel::http
