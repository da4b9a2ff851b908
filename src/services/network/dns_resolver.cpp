// The DNS core: the first name server of resolv.conf, a c-ares channel per
// resolver driven from the runtime's event threads, and the process's one
// reverse resolver with the reverse lookup built on it.
#include "services/network/network.hpp"

#include <ares.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/reply_cell.hpp"
#include "runtime/runtime.hpp"
#include "services/network/dns_message.hpp"
#include "services/network/resolv_conf.hpp"

namespace quorvel::network {

namespace {

using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr int resolver_attempts = 1;
constexpr int resolver_ndots = 1;
/// A server's answer with an error code is that server's answer: c-ares
/// hands it over (as ARES_ESERVFAIL and the like) instead of counting the
/// server as unreachable and ending with "Could not contact DNS servers".
constexpr int answered_errors_flags = ARES_FLAG_NOCHECKRESP;

using runtime::ReplyCell;
using runtime::wait_for;

}  // namespace

std::optional<DnsServer> first_name_server(std::string_view resolv_conf) {
    for (const auto& entry : resolv_conf_entries(resolv_conf, "nameserver")) {
        if (entry.empty()) continue;
        std::string value = entry.front();
        // A scope ("fe80::1%eth0") is dropped: c-ares 1.18 takes bare addresses.
        if (const auto scope = value.find('%'); scope != std::string::npos) value.resize(scope);
        error_code ec;
        const auto address = asio::ip::make_address(value, ec);
        if (!ec) return DnsServer{address, dns_port};
    }
    return std::nullopt;
}

namespace {

struct DnsAnswer {
    int status = ARES_SUCCESS;
    std::vector<std::uint8_t> message;
};

// What c-ares asks to be watched: one socket it owns.
struct Watch {
    Watch(const asio::any_io_executor& executor, int fd) : descriptor(executor, fd) {}
    asio::posix::stream_descriptor descriptor;
    bool want_read = false;
    bool want_write = false;
    bool reading = false;  // a read wait is outstanding
    bool writing = false;  // a write wait is outstanding
};

struct AresLibrary {
    AresLibrary() { ares_library_init(ARES_LIB_INIT_ALL); }
};

}  // namespace

struct DnsCore : std::enable_shared_from_this<DnsCore> {
    explicit DnsCore(const asio::any_io_executor& executor) : strand(asio::make_strand(executor)), timer(strand) {}
    DnsCore(const DnsCore&) = delete;
    DnsCore& operator=(const DnsCore&) = delete;
    ~DnsCore() { close(); }

    asio::strand<asio::any_io_executor> strand;
    asio::steady_timer timer;  // c-ares's next timeout, on `strand`
    ares_channel channel = nullptr;
    std::map<int, std::unique_ptr<Watch>> watches;  // on `strand`

    static void on_socket_state(void* data, ares_socket_t fd, int readable, int writable) {
        auto* self = static_cast<DnsCore*>(data);
        if (readable == 0 && writable == 0) {
            if (auto found = self->watches.find(fd); found != self->watches.end()) {
                // c-ares closes the socket itself, right after this.
                static_cast<void>(found->second->descriptor.release());
                self->watches.erase(found);
            }
            return;
        }
        auto& watch = self->watches[fd];
        if (!watch) watch = std::make_unique<Watch>(self->strand, fd);
        watch->want_read = readable != 0;
        watch->want_write = writable != 0;
        self->arm(fd);
    }

    static void on_answer(void* data, int status, int /*timeouts*/, unsigned char* answer, int length) {
        const std::unique_ptr<std::shared_ptr<ReplyCell<DnsAnswer>>> cell(
            static_cast<std::shared_ptr<ReplyCell<DnsAnswer>>*>(data));
        DnsAnswer delivered;
        delivered.status = status;
        if (status == ARES_SUCCESS && answer != nullptr && length > 0) {
            delivered.message.assign(answer, answer + length);
        }
        (*cell)->deliver(std::move(delivered));
    }

    void arm(int fd) {
        auto found = watches.find(fd);
        if (found == watches.end()) return;
        auto& watch = *found->second;
        if (watch.want_read && !watch.reading) {
            watch.reading = true;
            watch.descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                        asio::bind_executor(strand, [weak = weak_from_this(), fd](const error_code& ec) {
                                            if (ec) return;
                                            if (auto self = weak.lock()) self->ready(fd, true);
                                        }));
        }
        if (watch.want_write && !watch.writing) {
            watch.writing = true;
            watch.descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                        asio::bind_executor(strand, [weak = weak_from_this(), fd](const error_code& ec) {
                                            if (ec) return;
                                            if (auto self = weak.lock()) self->ready(fd, false);
                                        }));
        }
    }

    void ready(int fd, bool for_read) {
        auto found = watches.find(fd);
        if (found == watches.end() || channel == nullptr) return;
        (for_read ? found->second->reading : found->second->writing) = false;
        ares_process_fd(channel, for_read ? fd : ARES_SOCKET_BAD, for_read ? ARES_SOCKET_BAD : fd);
        // The watch may be gone now (c-ares closed the socket) or still
        // wanted; look it up afresh.
        arm(fd);
        schedule();
    }

    void schedule() {
        if (channel == nullptr) return;
        timeval wait{};
        if (ares_timeout(channel, nullptr, &wait) == nullptr) {
            timer.cancel();
            return;
        }
        timer.expires_after(std::chrono::seconds(wait.tv_sec) + std::chrono::microseconds(wait.tv_usec));
        timer.async_wait(asio::bind_executor(strand, [weak = weak_from_this()](const error_code& ec) {
            if (ec) return;
            if (auto self = weak.lock(); self && self->channel != nullptr) {
                ares_process_fd(self->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
                self->schedule();
            }
        }));
    }

    void start(const std::string& name, std::uint16_t type, bool with_search_list,
               std::shared_ptr<ReplyCell<DnsAnswer>> cell) {
        if (channel == nullptr) {
            cell->deliver(DnsAnswer{ARES_EDESTRUCTION, {}});
            return;
        }
        auto* owned = new std::shared_ptr<ReplyCell<DnsAnswer>>(std::move(cell));  // owned by on_answer
        if (with_search_list) {
            ares_search(channel, name.c_str(), dns::class_in, type, &DnsCore::on_answer, owned);
        } else {
            ares_query(channel, name.c_str(), dns::class_in, type, &DnsCore::on_answer, owned);
        }
        schedule();
    }

    // Ends every query (their callbacks run with ARES_EDESTRUCTION) and
    // every watch.
    void close() {
        if (channel != nullptr) {
            auto* closing = channel;
            channel = nullptr;
            ares_destroy(closing);
        }
        for (auto& [fd, watch] : watches) static_cast<void>(watch->descriptor.release());
        watches.clear();
        timer.cancel();
    }
};

Result<std::shared_ptr<DnsResolver>> DnsResolver::create(const asio::any_io_executor& executor,
                                                         const DnsServer& server, std::chrono::milliseconds timeout,
                                                         bool retry_over_tcp) {
    static const AresLibrary library;
    auto core = std::make_shared<DnsCore>(executor);
    ares_options options{};
    options.timeout = static_cast<int>(timeout.count());
    options.tries = resolver_attempts;
    options.ndots = resolver_ndots;
    // ARES_FLAG_IGNTC: no retry over TCP after a truncated answer.
    options.flags = answered_errors_flags | (retry_over_tcp ? 0 : ARES_FLAG_IGNTC);
    options.ndomains = 0;
    options.domains = nullptr;
    options.sock_state_cb = &DnsCore::on_socket_state;
    options.sock_state_cb_data = core.get();
    const int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_NDOTS | ARES_OPT_FLAGS | ARES_OPT_DOMAINS |
                     ARES_OPT_SOCK_STATE_CB;
    if (const int status = ares_init_options(&core->channel, &options, mask); status != ARES_SUCCESS) {
        core->channel = nullptr;
        return make_error("resolver failed: " + std::string(ares_strerror(status)));
    }
    ares_addr_port_node node{};
    node.next = nullptr;
    if (server.address.is_v4()) {
        node.family = AF_INET;
        const auto bytes = server.address.to_v4().to_bytes();
        std::memcpy(&node.addr.addr4, bytes.data(), bytes.size());
    } else {
        node.family = AF_INET6;
        const auto bytes = server.address.to_v6().to_bytes();
        std::memcpy(&node.addr.addr6, bytes.data(), bytes.size());
    }
    node.udp_port = server.port;
    node.tcp_port = server.port;
    if (const int status = ares_set_servers_ports(core->channel, &node); status != ARES_SUCCESS) {
        return make_error("resolver failed: " + std::string(ares_strerror(status)));
    }
    return std::make_shared<DnsResolver>(std::move(core));
}

Result<std::shared_ptr<DnsResolver>> DnsResolver::create_from_system(const asio::any_io_executor& executor,
                                                                     std::chrono::milliseconds timeout,
                                                                     bool fail_over) {
    static const AresLibrary library;
    auto core = std::make_shared<DnsCore>(executor);
    ares_options options{};
    // Servers, search list, ndots and the rest come from resolv.conf; the
    // timeout is given, and one try per server, because c-ares doubles the
    // timeout of every further try.
    options.timeout = static_cast<int>(timeout.count());
    options.tries = resolver_attempts;
    options.flags = fail_over ? 0 : answered_errors_flags;
    options.sock_state_cb = &DnsCore::on_socket_state;
    options.sock_state_cb_data = core.get();
    const int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS | ARES_OPT_SOCK_STATE_CB;
    if (const int status = ares_init_options(&core->channel, &options, mask); status != ARES_SUCCESS) {
        core->channel = nullptr;
        return make_error("resolver failed: " + std::string(ares_strerror(status)));
    }
    auto resolver = std::make_shared<DnsResolver>(std::move(core));
    resolver->m_search = true;
    return resolver;
}

bool is_dns_timeout(std::string_view error) { return error == ares_strerror(ARES_ETIMEOUT); }

bool is_dns_unreachable(std::string_view error) { return error == ares_strerror(ARES_ECONNREFUSED); }

std::string dns_status_text(int status) {
    switch (status) {
        case ARES_EFORMERR: return "the server answered FORMERR (format error)";
        case ARES_ESERVFAIL: return "the server answered SERVFAIL (server failure)";
        case ARES_ENOTIMP: return "the server answered NOTIMP (not implemented)";
        case ARES_EREFUSED: return "the server answered REFUSED (query refused)";
        default: return ares_strerror(status);
    }
}

DnsResolver::DnsResolver(std::shared_ptr<DnsCore> core) : m_core(std::move(core)) {}

DnsResolver::~DnsResolver() {
    asio::post(m_core->strand, [core = m_core] { core->close(); });
}

asio::awaitable<Result<std::vector<std::uint8_t>>> DnsResolver::query(std::string name, std::uint16_t type) {
    // c-ares takes the name as a C string.
    if (name.find('\0') != std::string::npos) co_return make_error(std::string(dns_bad_name_text));
    auto cell = std::make_shared<ReplyCell<DnsAnswer>>();
    asio::post(m_core->strand, [core = m_core, name = std::move(name), type, search = m_search, cell] {
        core->start(name, type, search, cell);
    });
    co_await wait_for(cell);
    const std::scoped_lock lock(cell->mutex);
    auto& answer = *cell->value;
    if (answer.status != ARES_SUCCESS) co_return make_error(dns_status_text(answer.status));
    co_return std::move(answer.message);
}

std::shared_ptr<DnsResolver> reverse_resolver() {
    static const std::shared_ptr<DnsResolver> shared = []() -> std::shared_ptr<DnsResolver> {
        const auto text = read_resolv_conf();
        if (!text) return nullptr;
        const auto server = first_name_server(*text);
        if (!server) return nullptr;
        auto built = DnsResolver::create(runtime::global_runtime().executor(), *server);
        if (!built) return nullptr;
        return std::move(built).value();
    }();
    return shared;
}

asio::awaitable<std::optional<std::string>> reverse_lookup(std::shared_ptr<DnsResolver> resolver,
                                                           std::string address) {
    using namespace asio::experimental::awaitable_operators;
    auto name = dns::reverse_query_name(address);
    if (!name || !resolver) co_return std::nullopt;
    asio::steady_timer deadline(co_await asio::this_coro::executor, reverse_lookup_timeout);
    auto lookup = resolver->query(std::move(*name), dns::type_ptr);
    auto expiry = deadline.async_wait(asio::use_awaitable);
    auto outcome = co_await (std::move(lookup) || std::move(expiry));
    if (outcome.index() == 1) co_return std::nullopt;
    const auto& reply = std::get<0>(outcome);
    if (!reply) co_return std::nullopt;
    auto text = dns::first_answer_text(*reply);
    if (!text) co_return std::nullopt;
    co_return dns::strip_trailing_dots(std::move(*text));
}

asio::awaitable<std::optional<std::string>> reverse_lookup(std::string address) {
    // No resolver is built for a text that is no address.
    if (!dns::reverse_query_name(address)) co_return std::nullopt;
    co_return co_await reverse_lookup(reverse_resolver(), std::move(address));
}

}  // namespace quorvel::network
