#include "services/http/transfer.hpp"

#include <array>
#include <map>
#include <mutex>
#include <thread>

#include "runtime/reply_cell.hpp"
#include "services/http/curl_library.hpp"

namespace quorvel::http {

namespace {

/// The longest the worker sleeps without a wake; curl's own timers cut it
/// shorter whenever a transfer needs attention.
constexpr int worker_poll_ms = 1000;

// The process's one multi handle and the thread that drives it. It lives
// until the process ends (which ends with _exit), so it is never torn down.
class Worker {
public:
    static Worker& instance() {
        static auto* worker = new Worker();  // lives for the process
        return *worker;
    }

    void submit(std::shared_ptr<Transfer> transfer, std::shared_ptr<runtime::ReplyCell<Result<Outcome>>> cell) {
        {
            const std::scoped_lock lock(m_mutex);
            m_incoming.push_back(Entry{std::move(transfer), std::move(cell)});
        }
        wake();
    }

    void wake() { m_curl.multi_wakeup(m_multi); }

private:
    struct Entry {
        std::shared_ptr<Transfer> transfer;
        std::shared_ptr<runtime::ReplyCell<Result<Outcome>>> cell;
    };

    // The first transfer made the worker, so libcurl is open.
    Worker() : m_curl(**curl_library()), m_multi(m_curl.multi_init()), m_thread([this] { run(); }) {}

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
                if (entry.transfer->abandoned() || m_curl.multi_add_handle(m_multi, easy) != CURLM_OK) {
                    entry.cell->deliver(make_error("transfer could not start"));
                    continue;
                }
                running.emplace(easy, std::move(entry));
            }
            int active = 0;
            m_curl.multi_perform(m_multi, &active);
            int queued = 0;
            while (CURLMsg* message = m_curl.multi_info_read(m_multi, &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                const auto found = running.find(message->easy_handle);
                if (found == running.end()) continue;
                const auto code = message->data.result;
                auto entry = std::move(found->second);
                running.erase(found);
                entry.transfer->set_result(code);
                m_curl.multi_remove_handle(m_multi, entry.transfer->easy());
                entry.cell->deliver(outcome_of(m_curl, *entry.transfer, code));
            }
            m_curl.multi_poll(m_multi, nullptr, 0, worker_poll_ms, nullptr);
        }
    }

    static Result<Outcome> outcome_of(const CurlLibrary& curl, const Transfer& transfer, CURLcode code) {
        const auto ended = Clock::now();
        if (code != CURLE_OK && !transfer.stopped()) return make_error(transfer.error_text(code));
        Outcome outcome;
        outcome.stopped = transfer.stopped();
        outcome.ended = ended;
        char* url = nullptr;
        if (curl.easy_getinfo(transfer.easy(), CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr)
            outcome.effective_url = url;
        return outcome;
    }

    const CurlLibrary& m_curl;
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

Error curl_error(const CurlLibrary& curl, CURLcode code) { return make_error(curl.easy_strerror(code)); }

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

Transfer::Transfer(const CurlLibrary& curl) : m_curl(curl), m_easy(curl.easy_init()), m_error(CURL_ERROR_SIZE, '\0') {}

Transfer::~Transfer() {
    if (m_easy != nullptr) m_curl.easy_cleanup(m_easy);
    if (m_headers != nullptr) m_curl.slist_free_all(m_headers);
}

Result<std::shared_ptr<Transfer>> Transfer::create(const std::string& url, const std::string& user_agent,
                                                   std::chrono::milliseconds timeout) {
    return create(url, user_agent, timeout, TransferOptions{});
}

Result<std::shared_ptr<Transfer>> Transfer::create(const std::string& url, const std::string& user_agent,
                                                   std::chrono::milliseconds timeout, const TransferOptions& options) {
    const auto library = curl_library();
    if (!library) return make_error(library.error());
    const CurlLibrary& curl = **library;
    auto transfer = std::make_shared<Transfer>(curl);
    CURL* easy = transfer->m_easy;
    if (easy == nullptr) return make_error("the HTTP client could not be created");
    const std::string protocols(options.protocols);
    const std::array codes{
        curl.easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->m_error.data()),
        curl.easy_setopt(easy, CURLOPT_URL, url.c_str()),
        curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols.c_str()),
        curl.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols.c_str()),
        curl.easy_setopt(easy, CURLOPT_USERAGENT, user_agent.c_str()),
        curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())),
        curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L),
        curl.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
        curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header),
        curl.easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get()),
        curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_write),
        curl.easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get()),
        curl.easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_xferinfo),
        curl.easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get()),
        curl.easy_setopt(easy, CURLOPT_NOPROGRESS, 0L),
        // A name that still resolves when the transfer ends is left to its
        // thread instead of being waited for on the worker (see above).
        curl.easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L),
    };
    for (const auto code : codes) {
        if (code != CURLE_OK) return curl_error(curl, code);
    }
    if (!options.ca_file.empty()) {
        if (const auto code = curl.easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str()); code != CURLE_OK)
            return curl_error(curl, code);
    }
    if (options.connect_timeout.count() > 0) {
        const auto code =
            curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
        if (code != CURLE_OK) return curl_error(curl, code);
    }
    if (options.low_speed_bytes_per_s > 0) {
        const std::array speed_codes{
            curl.easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.low_speed_bytes_per_s)),
            curl.easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count())),
        };
        for (const auto code : speed_codes) {
            if (code != CURLE_OK) return curl_error(curl, code);
        }
    }
    if (!options.headers.empty()) {
        for (const auto& header : options.headers) {
            curl_slist* appended = curl.slist_append(transfer->m_headers, header.c_str());
            if (appended == nullptr) return make_error("the HTTP client could not be created");
            transfer->m_headers = appended;
        }
        if (const auto code = curl.easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->m_headers); code != CURLE_OK)
            return curl_error(curl, code);
    }
    return transfer;
}

Result<void> Transfer::follow_redirects(long max_redirects) {
    for (const auto code : {m_curl.easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 1L),
                            m_curl.easy_setopt(m_easy, CURLOPT_MAXREDIRS, max_redirects)}) {
        if (code != CURLE_OK) return curl_error(m_curl, code);
    }
    return {};
}

void Transfer::set_head() { m_curl.easy_setopt(m_easy, CURLOPT_NOBODY, 1L); }

void Transfer::set_body(std::string_view method, std::shared_ptr<const std::vector<std::uint8_t>> body,
                        const std::vector<std::string>& headers) {
    m_body = std::move(body);
    m_method = std::string(method);
    m_curl.easy_setopt(m_easy, CURLOPT_POST, 1L);
    m_curl.easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body->size()));
    // An empty body still needs a pointer, or curl reads from stdin.
    static const char nothing = 0;
    m_curl.easy_setopt(m_easy, CURLOPT_POSTFIELDS,
                     // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): curl reads the bytes as chars
                     m_body->empty() ? &nothing : reinterpret_cast<const char*>(m_body->data()));
    if (m_method != "POST") m_curl.easy_setopt(m_easy, CURLOPT_CUSTOMREQUEST, m_method.c_str());
    for (const auto& header : headers) m_headers = m_curl.slist_append(m_headers, header.c_str());
    m_curl.easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers);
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
    if (m_error.front() != '\0') return {m_error.data()};
    return m_curl.easy_strerror(static_cast<CURLcode>(code));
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
