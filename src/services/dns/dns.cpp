#include "services/dns/dns.hpp"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include <boost/asio/this_coro.hpp>

#include "base/address.hpp"
#include "base/text.hpp"
#include "services/network/dns_message.hpp"
#include "services/network/resolv_conf.hpp"

namespace quorvel::dns_query {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<RecordType, 8> record_types{{
    {"A", dns::type_a},
    {"AAAA", dns::type_aaaa},
    {"CNAME", dns::type_cname},
    {"MX", dns::type_mx},
    {"NS", dns::type_ns},
    {"PTR", dns::type_ptr},
    {"SOA", dns::type_soa},
    {"TXT", dns::type_txt},
}};

constexpr std::string_view address_syntax_text = "invalid socket address syntax";

struct GFree {
    void operator()(gchar* text) const { g_free(text); }
};

std::optional<boost::asio::ip::address> parse_ip(std::string_view text) {
    if (const auto v4 = parse_ipv4(text)) return boost::asio::ip::address_v4(*v4);
    if (const auto v6 = parse_ipv6(text)) return boost::asio::ip::address_v6(*v6);
    return std::nullopt;
}

// As a port number typed on its own: an optional "+" before the digits.
std::optional<std::uint16_t> parse_number_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return parse_port(text);
}

// "a.b.c.d:port" or "[v6]:port".
std::optional<network::DnsServer> socket_address_server(std::string_view text) {
    const auto socket = parse_socket_address(text);
    if (!socket) return std::nullopt;
    return network::DnsServer{*parse_ip(socket->address), socket->port};
}

std::string_view strip_brackets(std::string_view text) {
    while (!text.empty() && text.front() == '[') text.remove_prefix(1);
    while (!text.empty() && text.back() == ']') text.remove_suffix(1);
    return text;
}

std::chrono::milliseconds ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

}  // namespace

const std::array<RecordType, 8>& supported_types() { return record_types; }

Result<RecordType> parse_record_type(std::string_view text) {
    const std::string upper = unicode_upper(text);
    for (const auto& type : record_types) {
        if (type.text == upper) return type;
    }
    return make_error("unsupported record type: " + upper);
}

Result<network::DnsServer> parse_dns_server(std::string_view s) {
    if (auto socket = socket_address_server(s)) return *socket;
    if (auto address = parse_ip(s)) return network::DnsServer{*address, default_port};
    if (auto address = parse_ip(strip_brackets(s))) return network::DnsServer{*address, default_port};
    if (const auto colon = s.rfind(':'); colon != std::string_view::npos) {
        if (auto address = parse_ip(strip_brackets(s.substr(0, colon)))) {
            const auto port = parse_number_port(s.substr(colon + 1));
            if (!port) return make_error("invalid server: " + std::string(s));
            return network::DnsServer{*address, *port};
        }
    }
    if (auto socket = socket_address_server(std::string(s) + ":53")) return *socket;
    return make_error("invalid server: " + std::string(address_syntax_text));
}

Limits resolv_conf_limits(std::string_view resolv_conf) {
    Limits limits;
    for (const auto& entry : network::resolv_conf_entries(resolv_conf, "options")) {
        for (const auto& option : entry) {
            const auto read = [&](std::string_view prefix) -> std::optional<int> {
                if (!option.starts_with(prefix)) return std::nullopt;
                int value = 0;
                const auto digits = std::string_view(option).substr(prefix.size());
                const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
                if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
                return value;
            };
            if (auto seconds = read("timeout:")) {
                limits.timeout =
                    std::clamp(std::chrono::milliseconds(std::chrono::seconds(*seconds)), std::chrono::milliseconds(1s),
                               std::chrono::milliseconds(system_max_timeout));
            } else if (auto attempts = read("attempts:")) {
                limits.attempts = std::clamp(*attempts, 1, system_max_attempts);
            }
        }
    }
    return limits;
}

std::string ascii_name(const std::string& name) {
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return name;
    const std::unique_ptr<gchar, GFree> ascii(g_hostname_to_ascii(name.c_str()));
    // A name GLib cannot convert goes out as it is; the server's answer
    // tells the user.
    if (!ascii) return name;
    return std::string(ascii.get());
}

boost::asio::awaitable<Result<DnsQueryResult>> run_query(const DnsQueryArgs& args, RecordType type, QueryPlan plan) {
    // Refused before anything reads the name as a C string (the ASCII
    // conversion and c-ares would both ask for the part before the NUL).
    if (args.name.find('\0') != std::string::npos) co_return make_error(std::string(network::dns_bad_name_text));
    const auto executor = co_await boost::asio::this_coro::executor;
    // The system road fails over from a server that answers with an error
    // code to the next one, as the C library does.
    auto built = plan.server ? network::DnsResolver::create(executor, *plan.server, plan.timeout, true)
                             : network::DnsResolver::create_from_system(executor, plan.timeout, true);
    if (!built) co_return std::move(built).take_error();
    auto resolver = std::move(built).value();
    const std::string question = ascii_name(args.name);

    const auto start = Clock::now();
    Result<std::vector<std::uint8_t>> reply = make_error("");
    for (int pass = 1;; ++pass) {
        reply = co_await resolver->query(question, type.code);
        for (int attempt = 1; attempt < plan.attempts && !reply && network::is_dns_timeout(reply.error()); ++attempt) {
            reply = co_await resolver->query(question, type.code);
        }
        if (plan.server || reply || !network::is_dns_unreachable(reply.error()) || pass == 2) break;
        // No server gave an answer worth having, and some may have given an
        // error code: ask again taking the first answer as it is, so that
        // the user is told what the server said.
        auto first_answer = network::DnsResolver::create_from_system(executor, plan.timeout, false);
        if (!first_answer) co_return std::move(first_answer).take_error();
        resolver = std::move(first_answer).value();
    }
    if (!reply) co_return std::move(reply).take_error();
    const auto elapsed = ms_since(start);

    auto answer = answer_text(*reply);
    if (!answer) co_return std::move(answer).take_error();
    DnsQueryResult result;
    result.name = args.name;
    result.record_type = std::string(type.text);
    result.ttl = answer->ttl;
    result.records = std::move(answer->records);
    result.latency_ms = static_cast<std::uint32_t>(std::min<std::int64_t>(elapsed.count(), UINT32_MAX));
    co_return result;
}

boost::asio::awaitable<Result<DnsQueryResult>> dns_query(DnsQueryArgs args) {
    auto type = parse_record_type(args.record_type);
    if (!type) co_return std::move(type).take_error();
    QueryPlan plan;
    const auto server_text = args.server ? trim_unicode_whitespace(*args.server) : std::string_view{};
    if (!server_text.empty()) {
        auto server = parse_dns_server(server_text);
        if (!server) co_return std::move(server).take_error();
        plan.server = *server;
    } else {
        auto text = network::read_resolv_conf();
        if (!text) co_return std::move(text).take_error();
        const auto limits = resolv_conf_limits(*text);
        plan.timeout = limits.timeout;
        plan.attempts = limits.attempts;
    }
    co_return co_await run_query(args, *type, plan);
}

}  // namespace quorvel::dns_query
