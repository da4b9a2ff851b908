// One DNS question of one of eight record types, answered as text.
//
// The question goes to exactly one name server the user names (no search
// list, 5 s per attempt, 2 attempts), or to the system's resolver
// configuration with its search list and its own timeout and attempts. A
// c-ares channel is built per call and dropped with it. c-ares doubles its
// timeout on every further try, so each channel makes one try and the
// attempts are counted here, each with the same timeout.
//
// The answer message is walked by the shared DNS message walker; each record
// of the answer section is rendered by its type, in answer order, stopping at
// the first record without data. The first record's TTL is the answer's.
//
// The assumption that can fool it: that an answer is honest. Anyone on the
// path can answer a UDP question; the records are only ever shown.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/record.hpp"
#include "base/result.hpp"
#include "services/network/network.hpp"

namespace quorvel::dns_query {

using namespace std::chrono_literals;

inline constexpr std::uint16_t default_port = 53;
/// A named server: each attempt waits this long, and there are two.
inline constexpr auto server_timeout = 5s;
inline constexpr int server_attempts = 2;
/// The system road when resolv.conf says nothing (the C library's defaults)
/// and the bounds the C library puts on what it may say.
inline constexpr auto system_default_timeout = 5s;
inline constexpr int system_default_attempts = 2;
inline constexpr auto system_max_timeout = 30s;
inline constexpr int system_max_attempts = 5;

struct DnsQueryArgs {
    std::string name;
    std::string record_type;
    std::optional<std::string> server;
};

struct DnsQueryResult {
    std::string name;
    std::string record_type;
    std::uint32_t ttl = 0;
    std::vector<std::string> records;
    std::uint32_t latency_ms = 0;
};

struct RecordType {
    std::string_view text;
    std::uint16_t code = 0;
};

/// The eight types a question may ask, by their upper-case names.
[[nodiscard]] const std::array<RecordType, 8>& supported_types();

/// The type named by `text` after full Unicode upper-casing (no trimming):
/// its code and the upper-cased text, or "unsupported record type: {upper}".
[[nodiscard]] Result<RecordType> parse_record_type(std::string_view text);

/// A server as the user typed it, already trimmed: an address with a port
/// ("10.0.0.1:5353", "[::1]:5353"), a bare address (port 53, with any
/// number of surrounding brackets), or an address, ":" and a port with an
/// optional "+". A port that is no number from 0 to 65535 fails with
/// "invalid server: {s}", anything else that is no address with
/// "invalid server: invalid socket address syntax". Names are not resolved.
[[nodiscard]] Result<network::DnsServer> parse_dns_server(std::string_view s);

/// The answer section as the result shows it.
struct AnswerText {
    std::uint32_t ttl = 0;  // of the first record; 0 without records
    std::vector<std::string> records;
};

/// Renders the answer section of a DNS message: A and AAAA as addresses,
/// CNAME, NS and PTR as the name with its final ".", MX as "preference
/// name.", SOA as its seven fields, TXT as its strings decoded as UTF-8 (bad
/// bytes replaced) and joined with nothing between; other types in the
/// walker's generic form. Stops at the first record without data. Errors:
/// the walker's, for a message that does not parse.
[[nodiscard]] Result<AnswerText> answer_text(std::span<const std::uint8_t> message);

/// The timeout and attempts of resolv.conf's "options timeout:N
/// attempts:N" (the last of each wins), within the C library's bounds;
/// the defaults where it says nothing.
struct Limits {
    std::chrono::milliseconds timeout = system_default_timeout;
    int attempts = system_default_attempts;
};
[[nodiscard]] Limits resolv_conf_limits(std::string_view resolv_conf);

/// The name as the resolver sends it: internationalised names in their
/// ASCII form; any other text unchanged.
[[nodiscard]] std::string ascii_name(const std::string& name);

/// How to reach the name servers, for tests that bound the waits.
struct QueryPlan {
    std::optional<network::DnsServer> server;  // none: the system road
    std::chrono::milliseconds timeout = server_timeout;
    int attempts = server_attempts;
};

/// Asks one question by `plan`: the result, or the resolver's error text.
/// latencyMs counts from the first attempt to the answer, so building the
/// channel is not in it.
boost::asio::awaitable<Result<DnsQueryResult>> run_query(const DnsQueryArgs& args, RecordType type, QueryPlan plan);

/// The whole "dns_query": the type, then the server or the system
/// configuration, then the question.
boost::asio::awaitable<Result<DnsQueryResult>> dns_query(DnsQueryArgs args);

}  // namespace quorvel::dns_query

namespace quorvel {

template <>
struct RecordTraits<dns_query::DnsQueryArgs> {
    static constexpr std::string_view name = "DnsQueryArgs";
    static constexpr auto fields = std::tuple{
        field("name", &dns_query::DnsQueryArgs::name),
        field("recordType", &dns_query::DnsQueryArgs::record_type),
        field("server", &dns_query::DnsQueryArgs::server, defaults_to(std::nullopt)),
    };
};

template <>
struct RecordTraits<dns_query::DnsQueryResult> {
    static constexpr std::string_view name = "DnsQueryResult";
    static constexpr auto fields = std::tuple{
        field("name", &dns_query::DnsQueryResult::name),
        field("recordType", &dns_query::DnsQueryResult::record_type),
        field("ttl", &dns_query::DnsQueryResult::ttl),
        field("records", &dns_query::DnsQueryResult::records),
        field("latencyMs", &dns_query::DnsQueryResult::latency_ms),
    };
};

}  // namespace quorvel
