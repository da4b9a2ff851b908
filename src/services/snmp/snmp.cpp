#include "services/snmp/snmp.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "base/address.hpp"
#include "base/file_descriptor.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "runtime/runtime.hpp"
#include "services/secret/secret.hpp"

namespace quorvel::snmp {

namespace {

constexpr std::string_view empty_host_text = "empty host";
constexpr std::string_view invalid_host_prefix = "invalid snmp host: ";
constexpr std::string_view invalid_segment_prefix = "invalid oid segment: ";
constexpr std::string_view oid_range_prefix = "oid out of encoding range: ";
constexpr std::string_view no_address_prefix = "no address for ";

std::string default_port_suffix() { return ":" + std::to_string(snmp_default_port); }

std::optional<std::uint32_t> parse_arc(std::string_view segment) {
    if (segment.starts_with('+')) segment.remove_prefix(1);
    if (segment.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : segment) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

// ---------------------------------------------------------------- pure rules

std::vector<std::string> effective_oids(const std::vector<std::string>& oids) {
    if (!oids.empty()) return oids;
    std::vector<std::string> defaults;
    defaults.reserve(DEFAULT_SNMP_OIDS.size());
    for (const auto& entry : DEFAULT_SNMP_OIDS) defaults.emplace_back(entry.oid);
    return defaults;
}

Result<std::vector<std::uint32_t>> parse_oid(std::string_view text) {
    std::vector<std::uint32_t> arcs;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto dot = text.find('.', start);
        const auto end = dot == std::string_view::npos ? text.size() : dot;
        const std::string_view segment = text.substr(start, end - start);
        if (!segment.empty()) {
            const auto arc = parse_arc(segment);
            if (!arc) return make_error(std::string(invalid_segment_prefix) + std::string(segment));
            arcs.push_back(*arc);
        }
        start = end + 1;
    }
    return arcs;
}

Result<std::string> snmp_target(std::string_view host) {
    const std::string_view trimmed = trim_unicode_whitespace(host);
    if (trimmed.empty()) return make_error(std::string(empty_host_text));
    std::string text(trimmed);
    if (is_socket_address(text)) return text;

    std::string_view bare = trimmed;
    while (bare.starts_with('[')) bare.remove_prefix(1);
    while (bare.ends_with(']')) bare.remove_suffix(1);
    if (is_ipv6_literal(bare)) return "[" + std::string(bare) + "]" + default_port_suffix();

    if (is_ip_literal(text) || text.find(':') == std::string::npos) return text + default_port_suffix();

    const auto colon = text.rfind(':');
    const std::string_view name = trimmed.substr(0, colon);
    const auto port = parse_port(trimmed.substr(colon + 1));
    if (!name.empty() && name.find(':') == std::string_view::npos && port && *port != 0) return text;
    return make_error(std::string(invalid_host_prefix) + text);
}

std::optional<std::string> find_sys_name(const std::vector<SnmpEntry>& entries) {
    const std::string suffix = "." + std::string(sys_name_oid);
    for (const auto& entry : entries) {
        std::string_view oid = trim_unicode_whitespace(entry.oid);
        while (oid.starts_with('.')) oid.remove_prefix(1);
        if (oid == sys_name_oid || oid.ends_with(suffix)) return entry.value;
    }
    return std::nullopt;
}

std::string snmp_community_key(std::string_view host) { return std::string(trim_unicode_whitespace(host)); }

std::optional<std::string> find_snmp_community(const std::unordered_map<std::string, std::string>& communities,
                                               std::string_view host) {
    const std::string key = snmp_community_key(host);
    if (const auto exact = communities.find(key); exact != communities.end()) return exact->second;
    const std::string* legacy_key = nullptr;
    const std::string* legacy_value = nullptr;
    for (const auto& [stored_key, value] : communities) {
        if (trim_unicode_whitespace(stored_key) != key) continue;
        if (legacy_key == nullptr || stored_key < *legacy_key) {
            legacy_key = &stored_key;
            legacy_value = &value;
        }
    }
    if (legacy_value == nullptr) return std::nullopt;
    return *legacy_value;
}

void remember_snmp_community(AppState& state, const std::string& host, const std::string& community) {
    if (community.empty()) return;
    std::string stored =
        state.secret_key.with([&](const SecretKey& key) { return secret::encrypt_secret(key, community); });
    if (stored.empty()) return;
    const std::string key = snmp_community_key(host);
    state.snmp_communities.with([&](std::unordered_map<std::string, std::string>& communities) {
        std::erase_if(communities, [&](const auto& entry) { return trim_unicode_whitespace(entry.first) == key; });
        communities.insert_or_assign(key, std::move(stored));
    });
    notify_state_changed(state);
}

void upsert_snmp_device(AppState& state, SnmpDevice device) {
    state.snmp_devices.with([&](std::vector<SnmpDevice>& devices) {
        for (auto& known : devices) {
            if (known.host == device.host) {
                known = std::move(device);
                return;
            }
        }
        devices.push_back(std::move(device));
    });
    notify_state_changed(state);
}

// ---------------------------------------------------------------- the socket

namespace {

class UdpTransport final : public SnmpTransport {
public:
    explicit UdpTransport(std::unique_ptr<FileDescriptor> socket) : m_socket(std::move(socket)) {}

    bool send(std::span<const std::uint8_t> datagram) override {
        const auto sent = ::send(m_socket->get(), datagram.data(), datagram.size(), MSG_NOSIGNAL);
        return sent >= 0 && static_cast<std::size_t>(sent) == datagram.size();
    }

    std::optional<snmp::Bytes> receive() override {
        snmp::Bytes buffer(snmp::max_message_bytes);
        // A longer datagram is cut to the buffer: its tail is lost and the
        // decoder sees a truncated message.
        const auto received = ::recv(m_socket->get(), buffer.data(), buffer.size(), 0);
        if (received < 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(received));
        return buffer;
    }

private:
    std::unique_ptr<FileDescriptor> m_socket;
};

struct AddressList {
    addrinfo* first = nullptr;
    AddressList() = default;
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;
    ~AddressList() {
        if (first != nullptr) ::freeaddrinfo(first);
    }
};

// The target text split for the resolver: "[v6]:port" and "name:port".
std::pair<std::string, std::string> split_target(const std::string& target) {
    const auto colon = target.rfind(':');
    std::string name = target.substr(0, colon);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    return {std::move(name), target.substr(colon + 1)};
}

Result<std::unique_ptr<FileDescriptor>> open_connected_socket(const std::string& target,
                                                              std::chrono::milliseconds receive_timeout) {
    const auto [name, port] = split_target(target);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    AddressList addresses;
    const int status = ::getaddrinfo(name.c_str(), port.c_str(), &hints, &addresses.first);
    if (status != 0) return make_error(status == EAI_SYSTEM ? os_error_text(errno) : ::gai_strerror(status));
    if (addresses.first == nullptr) return make_error(std::string(no_address_prefix) + target);

    // The first address's family decides the socket; bound to that family's
    // unspecified address, port 0, as any client socket.
    const int family = addresses.first->ai_family;
    auto owned = std::make_unique<FileDescriptor>(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const FileDescriptor& socket = *owned;
    if (!socket.valid()) return os_error(errno);
    sockaddr_storage local{};
    local.ss_family = static_cast<sa_family_t>(family);
    const socklen_t local_length = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), local_length) != 0) {
        return os_error(errno);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(receive_timeout);
    const timeval timeout{
        .tv_sec = static_cast<time_t>(seconds.count()),
        .tv_usec = static_cast<suseconds_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(receive_timeout - seconds).count()),
    };
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        return os_error(errno);
    }
    int last_error = 0;
    for (const addrinfo* entry = addresses.first; entry != nullptr; entry = entry->ai_next) {
        if (::connect(socket.get(), entry->ai_addr, entry->ai_addrlen) == 0) return owned;
        last_error = errno;
    }
    return os_error(last_error);
}

}  // namespace

// ---------------------------------------------------------------- exchange

Result<std::vector<SnmpEntry>> exchange_oids(SnmpTransport& transport, std::string_view community,
                                             const std::vector<std::string>& oids) {
    std::vector<SnmpEntry> entries;
    std::int32_t request_id = 0;
    for (const auto& text : oids) {
        auto arcs = parse_oid(text);
        if (!arcs) return std::move(arcs).take_error();
        if (!snmp::encodable_oid(*arcs)) return make_error(std::string(oid_range_prefix) + text);
        auto datagram = snmp::encode_get_request(community, request_id, *arcs);
        if (!datagram) return std::move(datagram).take_error();
        if (!transport.send(*datagram)) return make_error(std::string(snmp::send_error));
        const auto reply = transport.receive();
        if (!reply) return make_error(std::string(snmp::receive_error));
        const std::int32_t sent_id = request_id++;
        auto bindings = snmp::decode_response(*reply, community, sent_id);
        if (!bindings) return std::move(bindings).take_error();
        for (auto& binding : *bindings) entries.push_back(SnmpEntry{std::move(binding.oid), std::move(binding.value)});
    }
    return entries;
}

Result<std::vector<SnmpEntry>> snmp_get_blocking(const std::string& host, const std::string& community,
                                                 const std::vector<std::string>& oids,
                                                 std::chrono::milliseconds receive_timeout) {
    auto target = snmp_target(host);
    if (!target) return std::move(target).take_error();
    auto socket = open_connected_socket(*target, receive_timeout);
    if (!socket) return std::move(socket).take_error();
    UdpTransport transport(std::move(*socket));
    return exchange_oids(transport, community, oids);
}

boost::asio::awaitable<Result<std::vector<SnmpEntry>>> snmp_get_values(std::string host, std::string community,
                                                                       std::vector<std::string> oids) {
    // A named job, moved in: see Runtime::run_blocking on GCC 12.
    auto job = [host = std::move(host), community = std::move(community), oids = std::move(oids)]() {
        return snmp_get_blocking(host, community, oids);
    };
    co_return co_await runtime::global_runtime().run_blocking(std::move(job));
}

SnmpExchange real_snmp_exchange() {
    return [](std::string host, std::string community, std::vector<std::string> oids) {
        return snmp_get_values(std::move(host), std::move(community), std::move(oids));
    };
}

}  // namespace quorvel::snmp
