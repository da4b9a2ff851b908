#include "services/probe/mdns.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "services/network/dns_message.hpp"

namespace quorvel::probe {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t max_label_bytes = 63;
/// Larger than any mDNS packet on an Ethernet link (9000-byte jumbo frames
/// included); a longer datagram is cut and then fails to parse.
constexpr std::size_t mdns_receive_bytes = 9000;
/// Query rounds of one browse at most, whatever the window.
constexpr unsigned max_query_rounds = 8;
constexpr std::uint16_t mdns_class_mask = 0x7fff;  // the top bit is cache-flush / unicast-response
constexpr std::uint16_t flag_response = 0x8000;
constexpr std::size_t srv_fixed_bytes = 6;
constexpr std::size_t ipv4_bytes = 4;
constexpr std::size_t ipv6_bytes = 16;

// ---------------------------------------------------------------- mDNS

// The comparison key of a name: lower case, no final dots.
std::string name_key(std::string_view name) { return lower_ascii(dns::strip_trailing_dots(std::string(name))); }

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8U));
    out.push_back(static_cast<std::uint8_t>(value & 0xffU));
}

std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8U) | bytes[at + 1]);
}

// A name that lies inside the record's data (compression may point anywhere
// in the message, but the name itself starts and ends in the data).
std::optional<std::string> name_in(std::span<const std::uint8_t> message, std::size_t offset, std::size_t end) {
    if (offset >= end) return std::nullopt;
    std::size_t used = 0;
    auto name = dns::expand_name(message, offset, used);
    if (!name || offset + used > end) return std::nullopt;
    return to_valid_utf8(dns::strip_trailing_dots(std::move(name).value()));
}

// Each string made valid UTF-8 on its own.
std::optional<std::vector<std::string>> txt_strings(std::span<const std::uint8_t> data) {
    auto strings = dns::txt_strings(data);
    if (!strings) return std::nullopt;
    for (auto& string : *strings) string = to_valid_utf8(string);
    return strings;
}

bool v4_in(std::uint32_t sender, std::uint32_t network, unsigned prefix) {
    if (prefix == 0) return true;
    const std::uint32_t mask = prefix >= 32 ? 0xffffffffU : ~(0xffffffffU >> prefix);
    return (sender & mask) == (network & mask);
}

bool v6_in(const asio::ip::address_v6::bytes_type& sender, const asio::ip::address_v6::bytes_type& network,
           unsigned prefix) {
    for (std::size_t i = 0; i < sender.size() && prefix > 0; ++i) {
        const unsigned bits = std::min(prefix, 8U);
        const auto mask = static_cast<std::uint8_t>(0xffU << (8U - bits));
        if ((sender[i] & mask) != (network[i] & mask)) return false;
        prefix -= bits;
    }
    return true;
}

asio::ip::address unmapped(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

}  // namespace

// ================================================================ mDNS, pure

std::vector<std::uint8_t> mdns_query(std::string_view service_type) {
    std::vector<std::uint8_t> out;
    put16(out, 0);  // id: mDNS queries carry 0
    put16(out, 0);  // flags: a standard query
    put16(out, 1);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    std::string_view rest = service_type;
    if (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
    if (rest.empty()) return {};
    while (true) {
        const auto dot = rest.find('.');
        const auto label = rest.substr(0, dot);
        if (label.empty() || label.size() > max_label_bytes) return {};
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    out.push_back(0);
    put16(out, dns::type_ptr);
    put16(out, dns::class_in);
    return out;
}

Result<MdnsRecords> parse_mdns_response(std::span<const std::uint8_t> message) {
    auto parsed = dns::parse_message(message);
    if (!parsed) return std::move(parsed).take_error();
    if ((parsed->header.flags & flag_response) == 0) return make_error("not a response");
    if (parsed->header.rcode() != 0) return make_error("response code " + std::to_string(parsed->header.rcode()));

    MdnsRecords records;
    for (const auto& record : parsed->records) {
        if ((record.klass & mdns_class_mask) != dns::class_in || record.ttl == 0) continue;
        const auto start = record.data_offset;
        const auto end = record.data_offset + record.data_length;
        const auto data = message.subspan(start, record.data_length);
        auto owner = to_valid_utf8(dns::strip_trailing_dots(record.name));
        switch (record.type) {
            case dns::type_ptr:
                if (auto instance = name_in(message, start, end)) {
                    records.pointers.push_back(MdnsPtr{std::move(owner), std::move(*instance)});
                }
                break;
            case dns::type_srv:
                if (record.data_length <= srv_fixed_bytes) break;
                if (auto target = name_in(message, start + srv_fixed_bytes, end)) {
                    records.services.push_back(
                        MdnsSrv{std::move(owner), std::move(*target), read16(message, start + 4)});
                }
                break;
            case dns::type_a:
                if (data.size() == ipv4_bytes) {
                    asio::ip::address_v4::bytes_type bytes{};
                    std::copy(data.begin(), data.end(), bytes.begin());
                    records.addresses.push_back(MdnsAddress{std::move(owner), asio::ip::address_v4(bytes).to_string()});
                }
                break;
            case dns::type_aaaa:
                if (data.size() == ipv6_bytes) {
                    asio::ip::address_v6::bytes_type bytes{};
                    std::copy(data.begin(), data.end(), bytes.begin());
                    records.addresses.push_back(MdnsAddress{std::move(owner), asio::ip::address_v6(bytes).to_string()});
                }
                break;
            case dns::type_txt:
                if (auto strings = txt_strings(data)) {
                    records.texts.push_back(MdnsTxt{std::move(owner), std::move(*strings)});
                }
                break;
            default:
                break;
        }
    }
    return records;
}

MdnsBrowser::MdnsBrowser(std::span<const std::string_view> service_types) {
    for (const auto type : service_types) m_types.insert(name_key(type));
}

std::vector<MdnsService> MdnsBrowser::absorb(const MdnsRecords& records) {
    // Records first, in any order within the response: an SRV or address may
    // come before the PTR that makes its instance interesting.
    for (const auto& pointer : records.pointers) {
        const auto type = name_key(pointer.service_type);
        if (!m_types.contains(type)) continue;
        auto key = name_key(pointer.instance);
        if (m_instances.contains(key) || m_instances.size() >= max_entries) continue;
        m_instances.emplace(key, Instance{pointer.service_type, pointer.instance});
        m_instance_order.push_back(std::move(key));
    }
    for (const auto& service : records.services) {
        auto key = name_key(service.instance);
        if (!m_services.contains(key) && m_services.size() >= max_entries) continue;
        m_services.insert_or_assign(std::move(key), service);
    }
    for (const auto& address : records.addresses) {
        auto key = name_key(address.host);
        if (!m_host_addresses.contains(key) && m_host_addresses.size() >= max_entries) continue;
        auto& known = m_host_addresses[key];
        if (known.size() >= max_addresses_per_host) continue;
        if (std::find(known.begin(), known.end(), address.address) == known.end()) known.push_back(address.address);
    }
    for (const auto& text : records.texts) {
        auto key = name_key(text.instance);
        if (!m_texts.contains(key) && m_texts.size() >= max_entries) continue;
        m_texts.insert_or_assign(std::move(key), text.strings);
    }

    std::vector<MdnsService> resolved;
    for (const auto& key : m_instance_order) {
        const auto service = m_services.find(key);
        if (service == m_services.end()) continue;
        const auto addresses = m_host_addresses.find(name_key(service->second.target));
        if (addresses == m_host_addresses.end() || addresses->second.empty()) continue;
        const auto host_name = dns::strip_trailing_dots(service->second.target);
        // A later address of an already resolved host is named too.
        for (const auto& address : addresses->second) m_names.try_emplace(address, host_name);
        if (!m_reported.insert(key).second) continue;
        const auto& instance = m_instances.at(key);
        MdnsService found;
        found.service_type = instance.service_type;
        found.instance = instance.name;
        found.host_name = host_name;
        found.port = service->second.port;
        found.addresses = addresses->second;
        if (const auto text = m_texts.find(key); text != m_texts.end()) found.txt = text->second;
        resolved.push_back(std::move(found));
    }
    return resolved;
}

bool is_on_link(const asio::ip::address& sender_address, std::span<const InterfaceNetwork> networks) {
    const auto sender = unmapped(sender_address);
    if (sender.is_unspecified() || sender.is_multicast()) return false;
    if (sender.is_v4()) {
        const auto bits = sender.to_v4().to_uint();
        constexpr std::uint32_t link_local = 0xa9fe0000U;  // 169.254.0.0/16
        if (v4_in(bits, link_local, 16)) return true;
        return std::any_of(networks.begin(), networks.end(), [&](const InterfaceNetwork& network) {
            const auto own = unmapped(network.address);
            return own.is_v4() && network.prefix_length <= 32 &&
                   v4_in(bits, own.to_v4().to_uint(), network.prefix_length);
        });
    }
    if (sender.to_v6().is_link_local()) return true;
    const auto bytes = sender.to_v6().to_bytes();
    return std::any_of(networks.begin(), networks.end(), [&](const InterfaceNetwork& network) {
        return network.address.is_v6() && !network.address.to_v6().is_v4_mapped() && network.prefix_length <= 128 &&
               v6_in(bytes, network.address.to_v6().to_bytes(), network.prefix_length);
    });
}

MdnsSchedule mdns_schedule(Clock::time_point start, Clock::duration window) {
    return MdnsSchedule{start, saturating_deadline(start, window), 0};
}

bool mdns_window_open(const MdnsSchedule& schedule, Clock::time_point now) { return now < schedule.deadline; }

namespace {

std::optional<Clock::time_point> next_round_at(const MdnsSchedule& schedule) {
    if (schedule.rounds_sent >= max_query_rounds) return std::nullopt;
    const auto factor = (1U << schedule.rounds_sent) - 1U;
    return schedule.start + std::chrono::duration_cast<Clock::duration>(mdns_first_repeat) * factor;
}

}  // namespace

bool mdns_query_due(const MdnsSchedule& schedule, Clock::time_point now) {
    if (!mdns_window_open(schedule, now)) return false;
    const auto due = next_round_at(schedule);
    return due && *due <= now;
}

Clock::time_point mdns_next_wake(const MdnsSchedule& schedule) {
    const auto due = next_round_at(schedule);
    return due ? std::min(*due, schedule.deadline) : schedule.deadline;
}

// ================================================================ mDNS, I/O

std::vector<InterfaceNetwork> local_interface_networks() {
    std::vector<InterfaceNetwork> networks;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return networks;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr || (entry->ifa_flags & IFF_UP) == 0) continue;
        if (entry->ifa_addr->sa_family == AF_INET) {
            sockaddr_in address{};
            sockaddr_in mask{};
            std::memcpy(&address, entry->ifa_addr, sizeof address);
            std::memcpy(&mask, entry->ifa_netmask, sizeof mask);
            const auto prefix = static_cast<unsigned>(std::popcount(ntohl(mask.sin_addr.s_addr)));
            networks.push_back(InterfaceNetwork{asio::ip::address_v4(ntohl(address.sin_addr.s_addr)), prefix});
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            sockaddr_in6 address{};
            sockaddr_in6 mask{};
            std::memcpy(&address, entry->ifa_addr, sizeof address);
            std::memcpy(&mask, entry->ifa_netmask, sizeof mask);
            asio::ip::address_v6::bytes_type bytes{};
            std::memcpy(bytes.data(), &address.sin6_addr, bytes.size());
            unsigned prefix = 0;
            for (std::size_t i = 0; i < sizeof mask.sin6_addr; ++i) {
                prefix += static_cast<unsigned>(std::popcount(
                    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
                    reinterpret_cast<const std::uint8_t*>(&mask.sin6_addr)[i]));
            }
            networks.push_back(InterfaceNetwork{asio::ip::address_v6(bytes), prefix});
        }
    }
    ::freeifaddrs(list);
    return networks;
}

namespace {

std::optional<asio::ip::address_v4> default_mdns_interface() {
    std::optional<asio::ip::address_v4> chosen;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return chosen;
    for (const ifaddrs* entry = list; entry != nullptr && !chosen; entry = entry->ifa_next) {
        constexpr unsigned wanted = IFF_UP | IFF_RUNNING | IFF_MULTICAST;
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & wanted) != wanted || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
        sockaddr_in address{};
        std::memcpy(&address, entry->ifa_addr, sizeof address);
        chosen = asio::ip::address_v4(ntohl(address.sin_addr.s_addr));
    }
    ::freeifaddrs(list);
    return chosen;
}

// Port sharing with a responder on this host needs SO_REUSEPORT as well when
// the responder set it; Asio has no option of its own for it.
using reuse_port = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

}  // namespace

asio::awaitable<std::unordered_map<std::string, std::string>> browse_mdns(
    Clock::duration window, std::optional<asio::ip::address_v4> interface) {
    using namespace asio::experimental::awaitable_operators;
    using asio::ip::udp;
    MdnsBrowser browser;
    if (!interface) interface = default_mdns_interface();
    if (!interface) co_return browser.names();
    const auto networks = local_interface_networks();
    const auto group = asio::ip::make_address_v4(mdns_group_v4);
    const udp::endpoint group_endpoint(group, mdns_port);

    const auto executor = co_await asio::this_coro::executor;
    udp::socket socket(executor);
    boost::system::error_code ec;
    socket.open(udp::v4(), ec);
    if (ec) co_return browser.names();
    socket.set_option(asio::socket_base::reuse_address(true), ec);
    socket.set_option(reuse_port(true), ec);  // best effort
    socket.bind(udp::endpoint(asio::ip::address_v4::any(), mdns_port), ec);
    if (ec) {
        // Someone holds 5353 without sharing: ask from an ephemeral port;
        // responders answer such a query by unicast.
        ec.clear();
        socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
        if (ec) co_return browser.names();
    } else {
        socket.set_option(asio::ip::multicast::join_group(group, *interface), ec);
        if (ec) co_return browser.names();
    }
    socket.set_option(asio::ip::multicast::outbound_interface(*interface), ec);
    if (ec) co_return browser.names();

    std::vector<std::vector<std::uint8_t>> queries;
    queries.reserve(mdns_service_types.size());
    for (const auto type : mdns_service_types) queries.push_back(mdns_query(type));

    auto schedule = mdns_schedule(Clock::now(), window);
    asio::steady_timer wake(executor);
    std::vector<std::uint8_t> buffer(mdns_receive_bytes);
    udp::endpoint sender;
    while (mdns_window_open(schedule, Clock::now())) {
        if (mdns_query_due(schedule, Clock::now())) {
            for (const auto& query : queries) {
                // A lost query only costs answers; the next round asks again.
                const auto bytes = asio::buffer(query);
                co_await socket.async_send_to(bytes, group_endpoint, asio::as_tuple(asio::use_awaitable));
            }
            ++schedule.rounds_sent;
            continue;
        }
        wake.expires_at(mdns_next_wake(schedule));
        auto receive = socket.async_receive_from(asio::buffer(buffer), sender, asio::as_tuple(asio::use_awaitable));
        auto timeout = wake.async_wait(asio::as_tuple(asio::use_awaitable));
        auto event = co_await (std::move(receive) || std::move(timeout));
        if (event.index() == 1) continue;
        const auto [receive_error, length] = std::get<0>(event);
        if (receive_error) co_return browser.names();
        if (!is_on_link(sender.address(), networks)) continue;
        const auto records = parse_mdns_response(std::span(buffer).first(length));
        if (records) browser.absorb(*records);
    }
    co_return browser.names();
}

}  // namespace quorvel::probe
