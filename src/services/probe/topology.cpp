#include "services/probe/topology.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

#include "base/address.hpp"
#include "base/text.hpp"

namespace quorvel::probe {

namespace {

constexpr std::string_view online_status = "online";
constexpr std::string_view unknown_status = "unknown";
constexpr std::string_view network_id_prefix = "net:";
constexpr std::string_view ipv4_key_tag = "4.";
constexpr std::string_view ipv6_key_tag = "6.";
constexpr std::string_view other_key_tag = "o.";
constexpr std::size_t family_tag_chars = 2;  // "4." and "6."
constexpr std::string_view gateway_address_ending = ".1";
constexpr std::string_view gateway_name_word = "gateway";
constexpr std::size_t ipv6_prefix_groups = 4;  // 4 x 16 bits: the /64
constexpr std::size_t ipv4_prefix_bytes = 3;   // the /24

using HostRefs = std::vector<const HostRecord*>;
// Ordered by the keys' bytes: std::string compares as unsigned char.
using Groups = std::map<std::string, HostRefs>;

const HostRecord* find_host(std::string_view address, const std::vector<HostRecord>& hosts) {
    const auto found = std::find_if(hosts.begin(), hosts.end(), [&](const HostRecord& host) { return host.ip == address; });
    return found == hosts.end() ? nullptr : &*found;
}

std::string service_name(const OpenPort& port) {
    if (port.protocol && !port.protocol->empty()) return *port.protocol;
    return std::to_string(port.port);
}

std::string lower_hex(std::uint16_t value) {
    std::array<char, 4> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16);
    return {digits.data(), written.ptr};
}

/// Whether a host of a single-subnet scan passes for its gateway. ASCII
/// lowering finds "gateway" wherever full Unicode lowering would: no
/// non-ASCII character lowers to any of its letters.
bool looks_like_gateway(const HostRecord& host) {
    if (host.ip.ends_with(gateway_address_ending)) return true;
    return host.hostname && lower_ascii(*host.hostname).find(gateway_name_word) != std::string::npos;
}

Topology single_subnet_topology(const std::vector<HostRecord>& hosts, const HostRefs& online,
                                std::optional<std::string> gateway) {
    if (!gateway) {
        const auto chosen = std::find_if(online.begin(), online.end(),
                                         [](const HostRecord* host) { return looks_like_gateway(*host); });
        if (chosen != online.end()) gateway = (*chosen)->ip;
    }
    Topology graph;
    if (!gateway) {
        for (const HostRecord* host : online) graph.nodes.push_back(host_node(host->ip, host_node_type, hosts));
        return graph;
    }
    graph.nodes.push_back(gateway_node(*gateway, hosts));
    for (const HostRecord* host : online) {
        if (host->ip == *gateway) continue;  // it is the gateway node
        graph.nodes.push_back(host_node(host->ip, host_node_type, hosts));
        graph.edges.push_back(TopologyEdge{*gateway, host->ip});
    }
    return graph;
}

std::string choose_hub(const std::string& key, const HostRefs& members, const std::optional<std::string>& gateway) {
    if (gateway && subnet_key(*gateway) == key) return *gateway;
    const auto first_dot_one = std::find_if(members.begin(), members.end(), [](const HostRecord* host) {
        return host->ip.ends_with(gateway_address_ending);
    });
    if (first_dot_one != members.end()) return (*first_dot_one)->ip;
    return std::string(network_id_prefix) + key;
}

Topology multi_subnet_topology(const std::vector<HostRecord>& hosts, const Groups& groups,
                               const std::optional<std::string>& gateway) {
    Topology graph;
    std::unordered_set<std::string> pushed;
    // Only the routing table's gateway here: a guessed one would be a host of
    // one subnet posing as the way to all the others.
    if (gateway) push_node(graph.nodes, pushed, gateway_node(*gateway, hosts));
    for (const auto& [key, members] : groups) {
        const std::string hub = choose_hub(key, members, gateway);
        // A hub that is the gateway was pushed above, so a hub still to push
        // is a ".1" host of this subnet or the subnet's network node.
        if (!pushed.contains(hub)) {
            const bool hub_is_member = std::any_of(members.begin(), members.end(),
                                                   [&](const HostRecord* host) { return host->ip == hub; });
            if (hub_is_member) {
                push_node(graph.nodes, pushed, host_node(hub, host_node_type, hosts));
            } else {
                push_node(graph.nodes, pushed,
                          TopologyNode{hub, network_label(key), std::string(network_node_type),
                                       std::string(online_status), {}});
            }
        }
        if (gateway && hub != *gateway) graph.edges.push_back(TopologyEdge{*gateway, hub});
        for (const HostRecord* host : members) {
            if (host->ip == hub) continue;
            push_node(graph.nodes, pushed, host_node(host->ip, host_node_type, hosts));
            graph.edges.push_back(TopologyEdge{hub, host->ip});
        }
    }
    return graph;
}

}  // namespace

// ---------------------------------------------------------------- pure helpers

std::string subnet_key(std::string_view address) {
    if (const auto bytes = parse_ipv4(address)) {
        std::string key(ipv4_key_tag);
        for (std::size_t i = 0; i < ipv4_prefix_bytes; ++i) {
            if (i != 0) key += '.';
            key += std::to_string((*bytes)[i]);
        }
        return key;
    }
    if (const auto bytes = parse_ipv6(address)) {
        std::string key(ipv6_key_tag);
        for (std::size_t group = 0; group < ipv6_prefix_groups; ++group) {
            if (group != 0) key += ':';
            const auto high = static_cast<unsigned>((*bytes)[2 * group]);
            const auto low = static_cast<unsigned>((*bytes)[2 * group + 1]);
            key += lower_hex(static_cast<std::uint16_t>((high << 8U) | low));
        }
        return key;
    }
    return std::string(other_key_tag) + std::string(address);
}

std::string network_label(std::string_view key) {
    if (key.starts_with(ipv4_key_tag) || key.starts_with(ipv6_key_tag)) key.remove_prefix(family_tag_chars);
    return std::string(key);
}

TopologyNode host_node(std::string_view address, std::string_view node_type, const std::vector<HostRecord>& hosts) {
    TopologyNode node{std::string(address), std::string(address), std::string(node_type), std::string(unknown_status),
                      {}};
    const HostRecord* host = find_host(address, hosts);
    if (host == nullptr) return node;
    if (host->hostname) node.label = *host->hostname;
    node.status = host->status;
    for (const OpenPort& port : host->open_ports) node.services.push_back(service_name(port));
    return node;
}

TopologyNode gateway_node(std::string_view gateway, const std::vector<HostRecord>& hosts) {
    if (find_host(gateway, hosts) != nullptr) return host_node(gateway, gateway_node_type, hosts);
    return TopologyNode{std::string(gateway), std::string(gateway), std::string(gateway_node_type),
                        std::string(online_status), {}};
}

void push_node(std::vector<TopologyNode>& nodes, std::unordered_set<std::string>& pushed, TopologyNode node) {
    if (!pushed.insert(node.id).second) return;
    nodes.push_back(std::move(node));
}

Topology build_topology(const std::vector<HostRecord>& hosts,
                        const std::optional<network::DefaultRoute>& default_route) {
    std::optional<std::string> gateway;
    if (default_route) gateway = default_route->gateway;

    HostRefs online;
    for (const HostRecord& host : hosts) {
        if (host.status == online_status) online.push_back(&host);
    }
    if (online.empty()) {
        Topology graph;
        if (gateway) graph.nodes.push_back(gateway_node(*gateway, hosts));
        return graph;
    }

    Groups groups;
    for (const HostRecord* host : online) groups[subnet_key(host->ip)].push_back(host);
    if (groups.size() == 1) return single_subnet_topology(hosts, online, std::move(gateway));
    return multi_subnet_topology(hosts, groups, gateway);
}

// ---------------------------------------------------------------- commands

}  // namespace quorvel::probe
