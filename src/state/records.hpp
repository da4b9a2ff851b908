// Records that outlive a command: the hosts of the last scan and the SNMP
// agents seen. Their JSON forms belong to the session file's codec.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

/// One open TCP port of a host.
struct OpenPort {
    std::uint16_t port = 0;
    std::string state;     // "open"
    std::string protocol;  // the service name, e.g. "ssh"
    std::optional<double> latency_ms;
};

/// One scanned host.
struct HostRecord {
    std::string ip;
    std::optional<std::string> mac;
    std::optional<std::string> hostname;
    std::optional<std::string> vendor;
    std::string status;                  // "online"
    std::optional<std::int64_t> last_seen;  // Unix seconds; left out of JSON when absent
    std::vector<OpenPort> open_ports;
};

/// One SNMP agent seen by a get or a poll, kept per host.
struct SnmpDevice {
    std::string host;
    std::optional<std::string> sys_name;
    std::int64_t last_seen = 0;  // Unix seconds
    bool online = false;
};

}  // namespace quorvel
