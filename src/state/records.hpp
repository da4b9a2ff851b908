// Records that outlive a command: the hosts of the last scan and the SNMP
// agents seen.
//
// Their JSON form is the same everywhere they go (session.json, command
// results, event payloads): keys in the order below, an absent optional
// written as null, except a host's lastSeen, which is left out when absent.
// Reading accepts an object (unknown keys skipped, required members present,
// optional ones absent or null) or an array of every value in key order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.hpp"

namespace quorvel {

/// One open TCP port of a host.
struct OpenPort {
    std::uint16_t port = 0;
    std::string state;                        // "open"
    std::optional<std::string> protocol;      // the service name, e.g. "ssh"
    std::optional<std::uint32_t> latency_ms;  // whole milliseconds

    friend bool operator==(const OpenPort&, const OpenPort&) = default;
};

/// One scanned host.
struct HostRecord {
    std::string ip;
    std::optional<std::string> mac;  // "aa:bb:cc:dd:ee:ff", lower case
    std::optional<std::string> hostname;
    std::optional<std::string> vendor;
    std::string status;                      // "online"
    std::optional<std::uint64_t> last_seen;  // Unix seconds
    std::vector<OpenPort> open_ports;

    friend bool operator==(const HostRecord&, const HostRecord&) = default;
};

/// One SNMP agent seen by a get or a poll, kept per host.
struct SnmpDevice {
    std::string host;
    std::optional<std::string> sys_name;
    std::uint64_t last_seen = 0;  // Unix seconds of the last get or poll
    bool online = false;

    friend bool operator==(const SnmpDevice&, const SnmpDevice&) = default;
};

template <>
struct RecordTraits<OpenPort> {
    static constexpr std::string_view name = "OpenPort";
    static constexpr auto fields = std::tuple{
        field("port", &OpenPort::port),
        field("state", &OpenPort::state),
        field("protocol", &OpenPort::protocol),
        field("latencyMs", &OpenPort::latency_ms),
    };
};

template <>
struct RecordTraits<HostRecord> {
    static constexpr std::string_view name = "HostRecord";
    static constexpr auto fields = std::tuple{
        field("ip", &HostRecord::ip),
        field("mac", &HostRecord::mac),
        field("hostname", &HostRecord::hostname),
        field("vendor", &HostRecord::vendor),
        field("status", &HostRecord::status),
        // The one optional member that is left out rather than written null.
        field("lastSeen", &HostRecord::last_seen).omit_when_absent(),
        field("openPorts", &HostRecord::open_ports),
    };
};

template <>
struct RecordTraits<SnmpDevice> {
    static constexpr std::string_view name = "SnmpDevice";
    static constexpr auto fields = std::tuple{
        field("host", &SnmpDevice::host),
        field("sysName", &SnmpDevice::sys_name),
        field("lastSeen", &SnmpDevice::last_seen),
        field("online", &SnmpDevice::online),
    };
};

}  // namespace quorvel
