// "get_topology": the hosts of the last scan drawn around the default gateway.
//
// The graph has one node per online host, a gateway node and, when the hosts
// span several subnets, one hub per subnet (/24 for IPv4, /64 for IPv6; any
// other address text is a subnet of its own). With a single subnet every
// host hangs off the gateway: the routing table's, or else the first host
// that looks like one (an address ending in ".1" or a name containing
// "gateway"). With several, the gateway links to each subnet's hub, which is
// the gateway itself when it lies in that subnet, else the subnet's ".1"
// host, else a network node standing for the subnet; the hosts hang off
// their hub. Node ids are unique there: the first node pushed with an id
// wins.
//
// What can fool it: the gateway is only a guess when the routing table has
// none, and a host of the gateway's address counts as the gateway even when
// it was found offline. Subnets are assumed to be /24 or /64; hosts of one
// /23 show as two subnets.
//
// The graph is rebuilt on every call from a copy of the stored hosts and the
// current routing table; the command keeps and changes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "base/record.hpp"
#include "services/network/route.hpp"
#include "state/records.hpp"

namespace quorvel::probe {

inline constexpr std::string_view host_node_type = "host";
inline constexpr std::string_view gateway_node_type = "gateway";
inline constexpr std::string_view network_node_type = "network";

/// One node of the drawing.
struct TopologyNode {
    std::string id;         // the host's address, or "net:" and the subnet key
    std::string label;      // printed under the node
    std::string node_type;  // "host", "gateway" or "network"
    std::string status;     // the host's status; "online" for bare gateway and network nodes
    std::vector<std::string> services;  // one per open port: its protocol, else its number

    friend bool operator==(const TopologyNode&, const TopologyNode&) = default;
};

struct TopologyEdge {
    std::string from;  // node ids
    std::string to;

    friend bool operator==(const TopologyEdge&, const TopologyEdge&) = default;
};

struct Topology {
    std::vector<TopologyNode> nodes;
    std::vector<TopologyEdge> edges;

    friend bool operator==(const Topology&, const Topology&) = default;
};

// ---------------------------------------------------------------- pure helpers

/// The subnet an address text belongs to:
///  - IPv4 a.b.c.d: "4.a.b.c" (its /24), in decimal;
///  - IPv6: "6." and its first four 16-bit groups in lower-case hex without
///    leading zeros, joined by ':' (its /64): "6.2001:db8:0:0";
///  - any other text: "o." and the text (a subnet of its own).
/// Address forms are the strict ones: dotted quads without leading zeros,
/// IPv6 without a zone.
[[nodiscard]] std::string subnet_key(std::string_view address);

/// What a network node of a subnet key prints: the key without its "4." or
/// "6." (removed once: "4.4.4.4" gives "4.4.4"); an "o." key whole.
[[nodiscard]] std::string network_label(std::string_view key);

/// The node of `address` with `node_type`, described by the first of `hosts`
/// whose ip equals `address` byte for byte: its hostname as label (an empty
/// one too), else the address; its status, else "unknown"; its services.
[[nodiscard]] TopologyNode host_node(std::string_view address, std::string_view node_type,
                                     const std::vector<HostRecord>& hosts);

/// host_node(gateway, "gateway") when some host, of any status, has that
/// address; else a bare gateway node labelled with the address, "online",
/// without services.
[[nodiscard]] TopologyNode gateway_node(std::string_view gateway, const std::vector<HostRecord>& hosts);

/// Appends `node` unless a node with its id was pushed before (recorded in
/// `pushed`); the later one is dropped.
void push_node(std::vector<TopologyNode>& nodes, std::unordered_set<std::string>& pushed, TopologyNode node);

/// The graph of `hosts` (in stored order; only those whose status is exactly
/// "online" become nodes of their own) around the default route's gateway.
/// No online host: at most the gateway node and no edges.
[[nodiscard]] Topology build_topology(const std::vector<HostRecord>& hosts,
                                      const std::optional<network::DefaultRoute>& default_route);

}  // namespace quorvel::probe

namespace quorvel {

template <>
struct RecordTraits<probe::TopologyNode> {
    static constexpr std::string_view name = "TopologyNode";
    static constexpr auto fields = std::tuple{
        field("id", &probe::TopologyNode::id),
        field("label", &probe::TopologyNode::label),
        field("nodeType", &probe::TopologyNode::node_type),
        field("status", &probe::TopologyNode::status),
        field("services", &probe::TopologyNode::services),
    };
};

template <>
struct RecordTraits<probe::TopologyEdge> {
    static constexpr std::string_view name = "TopologyEdge";
    static constexpr auto fields = std::tuple{
        field("from", &probe::TopologyEdge::from),
        field("to", &probe::TopologyEdge::to),
    };
};

template <>
struct RecordTraits<probe::Topology> {
    static constexpr std::string_view name = "Topology";
    static constexpr auto fields = std::tuple{
        field("nodes", &probe::Topology::nodes),
        field("edges", &probe::Topology::edges),
    };
};

}  // namespace quorvel
