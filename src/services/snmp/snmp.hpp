// SNMP v2c get: reads a list of OIDs from one agent, one GetRequest per OID
// over one connected UDP socket, and keeps what a successful read teaches us
// (the host's community, encrypted, and its device record).
//
// The exchange is synchronous and runs on the runtime's blocking pool: the
// socket waits up to snmp_receive_timeout for each answer, there are no
// retries, and the first failure ends the whole call (entries read so far are
// dropped). The request id starts at 0 for every call and grows by one per
// answered request, so a late answer to an earlier request is refused by its
// id rather than taken for the current one.
//
// The community is a secret: no error text, event or record here carries it;
// it is kept only as the store's "v2:" text.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/record.hpp"
#include "base/result.hpp"
#include "services/snmp/ber.hpp"
#include "state/app_state.hpp"
#include "state/records.hpp"

namespace quorvel::snmp {

using namespace std::chrono_literals;

inline constexpr std::uint16_t snmp_default_port = 161;
inline constexpr auto snmp_receive_timeout = 5000ms;

/// The OIDs read when the user gives none, in this order.
struct SnmpOidLabel {
    std::string_view oid;
    std::string_view label;
};
inline constexpr std::array<SnmpOidLabel, 3> DEFAULT_SNMP_OIDS{{
    {"1.3.6.1.2.1.1.5.0", "sysName"},
    {"1.3.6.1.2.1.1.1.0", "sysDescr"},
    {"1.3.6.1.2.1.1.3.0", "sysUpTime"},
}};
inline constexpr std::string_view sys_name_oid = "1.3.6.1.2.1.1.5.0";

/// One received variable binding: the OID the agent named (dotted) and the
/// value as text.
struct SnmpEntry {
    std::string oid;
    std::string value;

    friend bool operator==(const SnmpEntry&, const SnmpEntry&) = default;
};

}  // namespace quorvel::snmp

namespace quorvel {

template <>
struct RecordTraits<snmp::SnmpEntry> {
    static constexpr std::string_view name = "SnmpEntry";
    static constexpr auto fields = std::tuple{
        field("oid", &snmp::SnmpEntry::oid),
        field("value", &snmp::SnmpEntry::value),
    };
};

}  // namespace quorvel

namespace quorvel::snmp {

/// The arguments of "snmp_get", under the key "args". The community is sent
/// as its bytes, untrimmed, and may be empty.
struct SnmpGetArgs {
    std::string host;
    std::string community;
    std::vector<std::string> oids;  // empty: DEFAULT_SNMP_OIDS

    friend bool operator==(const SnmpGetArgs&, const SnmpGetArgs&) = default;
};

inline std::vector<std::string> no_oids() { return {}; }

}  // namespace quorvel::snmp

namespace quorvel {

template <>
struct RecordTraits<snmp::SnmpGetArgs> {
    static constexpr std::string_view name = "SnmpGetArgs";
    static constexpr auto fields = std::tuple{
        field("host", &snmp::SnmpGetArgs::host),
        field("community", &snmp::SnmpGetArgs::community),
        field("oids", &snmp::SnmpGetArgs::oids, defaults_from(&snmp::no_oids)),
    };
};

}  // namespace quorvel

namespace quorvel::snmp {

/// `oids` when it has any, else the OID column of DEFAULT_SNMP_OIDS. Nothing
/// is trimmed or checked here.
[[nodiscard]] std::vector<std::string> effective_oids(const std::vector<std::string>& oids);

/// The arcs of a dotted OID. Empty segments are skipped (a leading, doubled
/// or trailing dot is harmless); every other segment must be a decimal u32,
/// an optional leading "+" allowed, else "invalid oid segment: {segment}".
[[nodiscard]] Result<std::vector<std::uint32_t>> parse_oid(std::string_view text);

/// The address text that the socket is connected to: the host trimmed, with
/// port 161 added unless it carries one. Errors: "empty host",
/// "invalid snmp host: {trimmed host}".
[[nodiscard]] Result<std::string> snmp_target(std::string_view host);

/// The value of the first entry whose OID (trimmed, leading dots dropped) is
/// sysName.0 or ends in "." followed by it.
[[nodiscard]] std::optional<std::string> find_sys_name(const std::vector<SnmpEntry>& entries);

/// The key a host's community is stored under: the host with surrounding
/// white space removed, the same text the view asks with and the exchange
/// contacts. Device records still keep the host as typed.
[[nodiscard]] std::string snmp_community_key(std::string_view host);

/// The stored text of the community for `host` (trimmed as above). Sessions
/// written before communities were keyed trimmed may hold a key with spaces:
/// when the trimmed key is absent, such a key is found too (the smallest of
/// several, so the answer does not depend on the map's order).
[[nodiscard]] std::optional<std::string> find_snmp_community(
    const std::unordered_map<std::string, std::string>& communities, std::string_view host);

/// Stores the community for `host` (under `snmp_community_key`) in the
/// store's encrypted form, drops older keys of the same trimmed host, and
/// asks for a save. An empty community stores nothing and asks for nothing.
void remember_snmp_community(AppState& state, const std::string& host, const std::string& community);

/// Replaces the record of the same host (byte for byte) whole, or appends
/// it; asks for a save.
void upsert_snmp_device(AppState& state, SnmpDevice device);

// ---------------------------------------------------------------- exchange

/// One connected datagram socket, as the exchange sees it.
class SnmpTransport {
public:
    virtual ~SnmpTransport() = default;
    /// Sends one datagram; false when the send failed.
    virtual bool send(std::span<const std::uint8_t> datagram) = 0;
    /// One datagram, cut to max_message_bytes; none on timeout or failure.
    virtual std::optional<snmp::Bytes> receive() = 0;
};

/// One GetRequest per OID over `transport`, request ids 0, 1, 2, ...; every
/// entry of every answer, in request order, or the first failure.
[[nodiscard]] Result<std::vector<SnmpEntry>> exchange_oids(SnmpTransport& transport, std::string_view community,
                                                           const std::vector<std::string>& oids);

/// The whole call: the target rules, a UDP socket connected to the agent,
/// exchange_oids, the socket closed. Blocks for up to `receive_timeout` per
/// OID.
[[nodiscard]] Result<std::vector<SnmpEntry>> snmp_get_blocking(
    const std::string& host, const std::string& community, const std::vector<std::string>& oids,
    std::chrono::milliseconds receive_timeout = snmp_receive_timeout);

/// snmp_get_blocking as one job on the process runtime's blocking pool.
boost::asio::awaitable<Result<std::vector<SnmpEntry>>> snmp_get_values(std::string host, std::string community,
                                                                       std::vector<std::string> oids);

/// The exchange as the commands and the poller call it; tests pass a fake.
using SnmpExchange = std::function<boost::asio::awaitable<Result<std::vector<SnmpEntry>>>(
    std::string host, std::string community, std::vector<std::string> oids)>;

/// snmp_get_values as an SnmpExchange.
[[nodiscard]] SnmpExchange real_snmp_exchange();

}  // namespace quorvel::snmp
