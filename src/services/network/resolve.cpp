// Names to addresses: an address literal as it stands, anything else through
// the system's resolver (getaddrinfo, which may block, so on the blocking
// pool). The first address of either family wins, in the resolver's order.
#include "services/network/network.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/os_error.hpp"
#include "runtime/runtime.hpp"

namespace quorvel::network {

using boost::system::error_code;

std::optional<asio::ip::address> parse_address_literal(std::string_view target) {
    // The parsers below read C strings: "10.0.0.1\0evil" would read as
    // 10.0.0.1.
    if (target.find('\0') != std::string_view::npos) return std::nullopt;
    error_code ec;
    const std::string text(target);
    auto address = asio::ip::make_address(text, ec);
    // A scope suffix ("fe80::1%eth0") is accepted by make_address; keep it.
    if (!ec) return address;
    // "[v6]:0" is the one form a socket-address parse adds over the plain
    // literal.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
        auto inner = asio::ip::make_address_v6(text.substr(1, text.size() - 2), ec);
        if (!ec) return asio::ip::address(inner);
    }
    return std::nullopt;
}

asio::awaitable<Result<asio::ip::address>> resolve_target(std::string target, runtime::Runtime* runtime) {
    if (auto literal = parse_address_literal(target)) co_return *literal;
    // The lookup reads a C string too, so a NUL would cut the name short.
    if (target.find('\0') != std::string::npos) {
        co_return make_error("resolve failed: " + std::string(::gai_strerror(EAI_NONAME)));
    }
    auto& pool = runtime != nullptr ? *runtime : runtime::global_runtime();
    auto lookup = [name = std::move(target)]() -> Result<asio::ip::address> {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int status = ::getaddrinfo(name.c_str(), "0", &hints, &found);
        if (status != 0) {
            return make_error("resolve failed: " +
                              std::string(status == EAI_SYSTEM ? os_error_text(errno) : ::gai_strerror(status)));
        }
        std::optional<asio::ip::address> first;
        for (const addrinfo* entry = found; entry != nullptr && !first; entry = entry->ai_next) {
            if (entry->ai_family == AF_INET) {
                sockaddr_in v4{};
                std::memcpy(&v4, entry->ai_addr, sizeof v4);
                first = asio::ip::address_v4(ntohl(v4.sin_addr.s_addr));
            } else if (entry->ai_family == AF_INET6) {
                sockaddr_in6 v6{};
                std::memcpy(&v6, entry->ai_addr, sizeof v6);
                asio::ip::address_v6::bytes_type bytes{};
                std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
                first = asio::ip::address_v6(bytes, v6.sin6_scope_id);
            }
        }
        ::freeaddrinfo(found);
        if (!first) return make_error("no address");
        return *first;
    };
    co_return co_await pool.run_blocking(std::move(lookup));
}

}  // namespace quorvel::network
