#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "commands/topology.hpp"
#include "base/answer.hpp"
#include "services/network/route.hpp"
#include "state/app_state.hpp"
#include "support/fake_shell.hpp"

using namespace quorvel::network;
using namespace quorvel::probe;

namespace quorvel::commands {
namespace {

using Strings = std::vector<std::string>;

constexpr std::string_view route_header =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

/// One route line in the kernel's layout.
std::string route_line(std::string_view iface, std::string_view destination, std::string_view gateway,
                       std::string_view mask = "00000000") {
    return std::string(iface) + "\t" + std::string(destination) + "\t" + std::string(gateway) +
           "\t0003\t0\t0\t100\t" + std::string(mask) + "\t0\t0\t0\n";
}

std::optional<DefaultRoute> route_via(std::string gateway, std::string iface = "eth0") {
    return DefaultRoute{std::move(gateway), std::move(iface)};
}

OpenPort open_port(std::uint16_t number, std::optional<std::string> protocol) {
    return OpenPort{number, "open", std::move(protocol), std::nullopt};
}

HostRecord host(std::string ip, std::optional<std::string> hostname = std::nullopt, std::string status = "online",
                std::vector<OpenPort> ports = {}) {
    HostRecord record;
    record.ip = std::move(ip);
    record.hostname = std::move(hostname);
    record.status = std::move(status);
    record.open_ports = std::move(ports);
    return record;
}

HostRecord offline(std::string ip, std::optional<std::string> hostname = std::nullopt) {
    return host(std::move(ip), std::move(hostname), "offline");
}

/// Nodes as "id label type status [services]", edges as "from > to": one
/// comparison shows every field and the order of both lists.
Strings describe_nodes(const Topology& graph) {
    Strings lines;
    for (const auto& node : graph.nodes) {
        std::string services;
        for (const auto& service : node.services) services += (services.empty() ? "" : ",") + service;
        lines.push_back(node.id + " " + node.label + " " + node.node_type + " " + node.status + " [" + services +
                        "]");
    }
    return lines;
}

Strings describe_edges(const Topology& graph) {
    Strings lines;
    for (const auto& edge : graph.edges) lines.push_back(edge.from + " > " + edge.to);
    return lines;
}

// ---------------------------------------------------------------- routing table

TEST(DefaultRouteTest, ParsesTheFirstUsableDefaultRoute) {
    const std::string header(route_header);
    struct Case {
        const char* what;
        std::string text;
        std::optional<DefaultRoute> expected;
    };
    const Case cases[] = {
        {"empty file", "", std::nullopt},
        {"header only", header, std::nullopt},
        {"header without its newline", "Iface\tDestination\tGateway", std::nullopt},
        {"typical table", header + route_line("eth0", "00000000", "0101A8C0") + route_line("eth0", "0001A8C0", "00000000", "00FFFFFF"),
         route_via("192.168.1.1")},
        // The bytes come out in reverse: a fault in the byte order shows here.
        {"little-endian byte order", header + route_line("wlan0", "00000000", "04030201"), route_via("1.2.3.4", "wlan0")},
        {"lower-case hex", header + route_line("eth0", "00000000", "fe01a8c0"), route_via("192.168.1.254")},
        {"a leading plus is part of the eight characters", header + route_line("eth0", "00000000", "+101A8C0"),
         route_via("192.168.1.1")},
        {"a minus is not hex", header + route_line("eth0", "00000000", "-101A8C0"), std::nullopt},
        {"the first line is the header whatever it holds", route_line("eth0", "00000000", "0101A8C0"), std::nullopt},
        {"a zero gateway is skipped, the next default counts",
         header + route_line("tun0", "00000000", "00000000") + route_line("eth0", "00000000", "0100000A"),
         route_via("10.0.0.1")},
        {"of several defaults the first wins",
         header + route_line("wlan0", "00000000", "0102A8C0") + route_line("eth0", "00000000", "0101A8C0"),
         route_via("192.168.2.1", "wlan0")},
        {"a route to another destination is no default",
         header + route_line("eth0", "0000000A", "0101000A") + route_line("eth1", "00000000", "0201000A"),
         route_via("10.0.1.2", "eth1")},
        {"destination must be exactly eight zeros",
         header + route_line("eth0", "0", "0101A8C0") + route_line("eth0", "000000000", "0101A8C0"), std::nullopt},
        {"gateway of seven or nine characters",
         header + route_line("eth0", "00000000", "101A8C0") + route_line("eth0", "00000000", "00101A8C0"), std::nullopt},
        {"a non-hex gateway spoils only its line",
         header + route_line("eth0", "00000000", "0101A8CG") + route_line("eth1", "00000000", "0201A8C0"),
         route_via("192.168.1.2", "eth1")},
        {"short and blank lines are skipped",
         header + "eth0\t00000000\n\n\t \t\ngarbage\n" + route_line("eth0", "00000000", "0101A8C0"),
         route_via("192.168.1.1")},
        {"spaces, runs of separators and CRLF endings",
         header + "  eth0   00000000 \t 0101A8C0\r\n", route_via("192.168.1.1")},
        {"three columns are enough, no trailing newline", header + "ppp0 00000000 0101A8C0",
         route_via("192.168.1.1", "ppp0")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_default_route(c.text), c.expected) << c.what;
    }
}

TEST(DefaultRouteTest, ReadsTheFileAndTreatsAnUnreadableOneAsNoRoute) {
    const shell::FakeAppHandle scratch;  // only for its temporary directory
    const auto file = scratch.root() / "route";
    {
        std::ofstream out(file);
        out << route_header << route_line("eth0", "00000000", "0101A8C0");
    }
    EXPECT_EQ(read_default_route(file), route_via("192.168.1.1"));
    EXPECT_EQ(read_default_route(scratch.root() / "missing"), std::nullopt);
    EXPECT_EQ(read_default_route(scratch.root()), std::nullopt);  // a directory
}

// ---------------------------------------------------------------- helpers

TEST(TopologyHelpersTest, SubnetKeys) {
    struct Case {
        std::string address;
        std::string key;
    };
    const Case cases[] = {
        {"192.168.1.20", "4.192.168.1"},
        {"10.0.0.255", "4.10.0.0"},
        {"2001:db8::1", "6.2001:db8:0:0"},
        {"2001:0DB8:00a0:0000:1::", "6.2001:db8:a0:0"},  // leading zeros dropped, lower case
        {"fe80::abcd:1", "6.fe80:0:0:0"},
        {"::ffff:10.1.2.3", "6.0:0:0:0"},  // IPv4-mapped is still IPv6
        {"router.lan", "o.router.lan"},
        {"192.168.1", "o.192.168.1"},
        {"192.168.01.1", "o.192.168.01.1"},  // no leading zeros in a dotted quad
        {"256.1.1.1", "o.256.1.1.1"},
        {" 10.0.0.1", "o. 10.0.0.1"},
        {"fe80::1%eth0", "o.fe80::1%eth0"},  // no zones
        {"", "o."},
        // Read only up to the NUL, this would pass for 10.0.0.1.
        {std::string("10.0.0.1\0x", 10), std::string("o.10.0.0.1\0x", 12)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(subnet_key(c.address), c.key) << c.address;
    }
}

TEST(TopologyHelpersTest, NetworkLabelsDropTheFamilyTagOnce) {
    EXPECT_EQ(network_label("4.192.168.1"), "192.168.1");
    EXPECT_EQ(network_label("4.4.4.4"), "4.4.4");
    EXPECT_EQ(network_label("6.2001:db8:0:0"), "2001:db8:0:0");
    EXPECT_EQ(network_label("o.router.lan"), "o.router.lan");
}

TEST(TopologyHelpersTest, HostNodeDescribesTheFirstRecordOfTheAddress) {
    const std::vector<HostRecord> hosts{
        host("10.0.0.5", "nas", "online", {open_port(22, "SSH"), open_port(8081, std::nullopt), open_port(9, "")}),
        host("10.0.0.5", "later duplicate", "offline"),
        host("10.0.0.6", ""),
        host("10.0.0.7"),
    };
    EXPECT_EQ(describe_nodes({{host_node("10.0.0.5", "host", hosts)}, {}}), Strings{"10.0.0.5 nas host online [SSH,8081,9]"});
    // An empty name is still a name.
    EXPECT_EQ(host_node("10.0.0.6", "host", hosts).label, "");
    EXPECT_EQ(describe_nodes({{host_node("10.0.0.7", "gateway", hosts)}, {}}),
              Strings{"10.0.0.7 10.0.0.7 gateway online []"});
    EXPECT_EQ(describe_nodes({{host_node("10.0.0.8", "host", hosts)}, {}}), Strings{"10.0.0.8 10.0.0.8 host unknown []"});
}

TEST(TopologyHelpersTest, GatewayNodeIsBareUnlessAHostHasTheAddress) {
    const std::vector<HostRecord> hosts{offline("192.168.1.1", "router")};
    EXPECT_EQ(describe_nodes({{gateway_node("192.168.1.1", hosts)}, {}}),
              Strings{"192.168.1.1 router gateway offline []"});
    EXPECT_EQ(describe_nodes({{gateway_node("192.168.1.254", hosts)}, {}}),
              Strings{"192.168.1.254 192.168.1.254 gateway online []"});
}

TEST(TopologyHelpersTest, PushNodeKeepsTheFirstNodeOfAnId) {
    std::vector<TopologyNode> nodes;
    std::unordered_set<std::string> pushed;
    push_node(nodes, pushed, TopologyNode{"a", "first", "host", "online", {}});
    push_node(nodes, pushed, TopologyNode{"b", "other", "host", "online", {}});
    push_node(nodes, pushed, TopologyNode{"a", "second", "gateway", "online", {}});
    ASSERT_EQ(nodes.size(), 2U);
    EXPECT_EQ(nodes[0].label, "first");
    EXPECT_EQ(nodes[1].id, "b");
}

// ---------------------------------------------------------------- graphs

TEST(TopologyGraphTest, NoOnlineHostGivesAtMostTheGatewayNode) {
    EXPECT_EQ(build_topology({}, std::nullopt), Topology{});

    const Topology bare = build_topology({}, route_via("192.168.1.1"));
    EXPECT_EQ(describe_nodes(bare), Strings{"192.168.1.1 192.168.1.1 gateway online []"});
    EXPECT_TRUE(bare.edges.empty());

    // Offline hosts are in no group, but one at the gateway's address still
    // describes the gateway node.
    const Topology from_record =
        build_topology({offline("192.168.1.5"), offline("192.168.1.1", "router")}, route_via("192.168.1.1"));
    EXPECT_EQ(describe_nodes(from_record), Strings{"192.168.1.1 router gateway offline []"});
    EXPECT_TRUE(from_record.edges.empty());

    EXPECT_EQ(build_topology({offline("192.168.1.1", "router")}, std::nullopt), Topology{});
}

TEST(TopologyGraphTest, SingleSubnetHangsEveryHostOffTheRoutedGateway) {
    const std::vector<HostRecord> hosts{host("192.168.1.5"), host("192.168.1.1", "router"), offline("192.168.1.7"),
                                        host("192.168.1.9")};
    const Topology graph = build_topology(hosts, route_via("192.168.1.1"));
    EXPECT_EQ(describe_nodes(graph), (Strings{"192.168.1.1 router gateway online []",
                                              "192.168.1.5 192.168.1.5 host online []",
                                              "192.168.1.9 192.168.1.9 host online []"}));
    EXPECT_EQ(describe_edges(graph), (Strings{"192.168.1.1 > 192.168.1.5", "192.168.1.1 > 192.168.1.9"}));

    // A routed gateway that was not scanned is a bare node.
    const Topology outside = build_topology({host("192.168.1.5"), host("192.168.1.9")}, route_via("192.168.1.254"));
    EXPECT_EQ(describe_nodes(outside), (Strings{"192.168.1.254 192.168.1.254 gateway online []",
                                                "192.168.1.5 192.168.1.5 host online []",
                                                "192.168.1.9 192.168.1.9 host online []"}));
    EXPECT_EQ(describe_edges(outside), (Strings{"192.168.1.254 > 192.168.1.5", "192.168.1.254 > 192.168.1.9"}));
}

TEST(TopologyGraphTest, SingleSubnetWithoutRouteGuessesTheGateway) {
    struct Case {
        const char* what;
        std::vector<HostRecord> hosts;
        Strings nodes;
        Strings edges;
    };
    const Case cases[] = {
        {"a name containing gateway, any case",
         {host("192.168.1.5", "Home-Gateway"), host("192.168.1.7")},
         {"192.168.1.5 Home-Gateway gateway online []", "192.168.1.7 192.168.1.7 host online []"},
         {"192.168.1.5 > 192.168.1.7"}},
        // Each host is tried for both signs before the next one.
        {"the first host that qualifies either way",
         {host("192.168.1.7"), host("192.168.1.5", "GATEWAY"), host("192.168.1.1")},
         {"192.168.1.5 GATEWAY gateway online []", "192.168.1.7 192.168.1.7 host online []",
          "192.168.1.1 192.168.1.1 host online []"},
         {"192.168.1.5 > 192.168.1.7", "192.168.1.5 > 192.168.1.1"}},
        {"an address ending in .1, not .11",
         {host("192.168.1.11"), host("192.168.1.1", "printer")},
         {"192.168.1.1 printer gateway online []", "192.168.1.11 192.168.1.11 host online []"},
         {"192.168.1.1 > 192.168.1.11"}},
        {"an offline .1 is no candidate",
         {offline("192.168.1.1"), host("192.168.1.5"), host("192.168.1.7")},
         {"192.168.1.5 192.168.1.5 host online []", "192.168.1.7 192.168.1.7 host online []"},
         {}},
        {"nobody qualifies",
         {host("192.168.1.5", "nas"), host("192.168.1.7")},
         {"192.168.1.5 nas host online []", "192.168.1.7 192.168.1.7 host online []"},
         {}},
    };
    for (const auto& c : cases) {
        const Topology graph = build_topology(c.hosts, std::nullopt);
        EXPECT_EQ(describe_nodes(graph), c.nodes) << c.what;
        EXPECT_EQ(describe_edges(graph), c.edges) << c.what;
    }
}

TEST(TopologyGraphTest, TwoSubnetsAroundTheRoutedGateway) {
    const std::vector<HostRecord> hosts{host("192.168.1.1"), host("10.0.0.5"), host("192.168.1.20"),
                                        host("10.0.0.6"), offline("172.16.0.1")};
    const Topology graph = build_topology(hosts, route_via("192.168.1.1"));
    // 4.10.0.0 sorts before 4.192.168.1; the gateway's own subnet has the
    // gateway, already present, as its hub.
    EXPECT_EQ(describe_nodes(graph), (Strings{"192.168.1.1 192.168.1.1 gateway online []",
                                              "net:4.10.0.0 10.0.0 network online []",
                                              "10.0.0.5 10.0.0.5 host online []", "10.0.0.6 10.0.0.6 host online []",
                                              "192.168.1.20 192.168.1.20 host online []"}));
    EXPECT_EQ(describe_edges(graph),
              (Strings{"192.168.1.1 > net:4.10.0.0", "net:4.10.0.0 > 10.0.0.5", "net:4.10.0.0 > 10.0.0.6",
                       "192.168.1.1 > 192.168.1.20"}));
}

TEST(TopologyGraphTest, SubnetsWithoutRouteHaveHubsButNoGateway) {
    // The single-subnet guess is not made across subnets: "gateway" stays a host.
    const std::vector<HostRecord> hosts{host("10.0.1.7", "gateway"), host("10.0.0.2"), host("10.0.0.1", "core")};
    const Topology graph = build_topology(hosts, std::nullopt);
    EXPECT_EQ(describe_nodes(graph),
              (Strings{"10.0.0.1 core host online []", "10.0.0.2 10.0.0.2 host online []",
                       "net:4.10.0.1 10.0.1 network online []", "10.0.1.7 gateway host online []"}));
    EXPECT_EQ(describe_edges(graph), (Strings{"10.0.0.1 > 10.0.0.2", "net:4.10.0.1 > 10.0.1.7"}));
}

TEST(TopologyGraphTest, RoutedGatewayOutsideEverySubnetLinksEachHub) {
    const std::vector<HostRecord> hosts{host("10.0.0.1"), host("10.0.0.9"), host("10.0.1.9"), offline("172.16.0.1", "edge")};
    const Topology graph = build_topology(hosts, route_via("172.16.0.1"));
    EXPECT_EQ(describe_nodes(graph),
              (Strings{"172.16.0.1 edge gateway offline []", "10.0.0.1 10.0.0.1 host online []",
                       "10.0.0.9 10.0.0.9 host online []", "net:4.10.0.1 10.0.1 network online []",
                       "10.0.1.9 10.0.1.9 host online []"}));
    EXPECT_EQ(describe_edges(graph), (Strings{"172.16.0.1 > 10.0.0.1", "10.0.0.1 > 10.0.0.9",
                                              "172.16.0.1 > net:4.10.0.1", "net:4.10.0.1 > 10.0.1.9"}));
}

TEST(TopologyGraphTest, SubnetsGoInByteOrderOfTheirKeys) {
    const std::vector<HostRecord> hosts{host("router.lan"), host("2001:db8::5"), host("9.1.2.3"), host("4.4.4.9"),
                                        host("10.0.0.5")};
    const Topology graph = build_topology(hosts, std::nullopt);
    EXPECT_EQ(describe_nodes(graph),
              (Strings{"net:4.10.0.0 10.0.0 network online []", "10.0.0.5 10.0.0.5 host online []",
                       "net:4.4.4.4 4.4.4 network online []", "4.4.4.9 4.4.4.9 host online []",
                       "net:4.9.1.2 9.1.2 network online []", "9.1.2.3 9.1.2.3 host online []",
                       "net:6.2001:db8:0:0 2001:db8:0:0 network online []", "2001:db8::5 2001:db8::5 host online []",
                       "net:o.router.lan o.router.lan network online []", "router.lan router.lan host online []"}));
    EXPECT_EQ(describe_edges(graph).size(), 5U);
}

TEST(TopologyGraphTest, SubnetsKeepNodeIdsUnique) {
    // The same address twice: one node, an edge for each record.
    const std::vector<HostRecord> hosts{host("10.0.0.5", "first"), host("10.0.0.5", "second"), host("10.0.1.5")};
    const Topology graph = build_topology(hosts, std::nullopt);
    EXPECT_EQ(describe_nodes(graph),
              (Strings{"net:4.10.0.0 10.0.0 network online []", "10.0.0.5 first host online []",
                       "net:4.10.0.1 10.0.1 network online []", "10.0.1.5 10.0.1.5 host online []"}));
    EXPECT_EQ(describe_edges(graph), (Strings{"net:4.10.0.0 > 10.0.0.5", "net:4.10.0.0 > 10.0.0.5",
                                              "net:4.10.0.1 > 10.0.1.5"}));
}

TEST(TopologyGraphTest, JsonFormOfASmallGraph) {
    const std::vector<HostRecord> hosts{
        host("192.168.1.1", "router"),
        host("192.168.1.5", std::nullopt, "online", {open_port(22, "SSH"), open_port(8081, std::nullopt)}),
    };
    EXPECT_EQ(to_json_text(encode_value(build_topology(hosts, route_via("192.168.1.1")))),
              R"({"nodes":[)"
              R"({"id":"192.168.1.1","label":"router","nodeType":"gateway","status":"online","services":[]},)"
              R"({"id":"192.168.1.5","label":"192.168.1.5","nodeType":"host","status":"online","services":["SSH","8081"]}],)"
              R"("edges":[{"from":"192.168.1.1","to":"192.168.1.5"}]})");
    EXPECT_EQ(to_json_text(encode_value(build_topology({}, std::nullopt))), R"({"nodes":[],"edges":[]})");
}

// ---------------------------------------------------------------- command

class TopologyCommandTest : public ::testing::Test {
protected:
    Answer run(const std::filesystem::path& route_table) {
        return get_topology_with_route_table(m_app, Request{"get_topology", Json::object(), nullptr}, route_table);
    }

    std::filesystem::path write_route_table(const std::string& text) {
        const auto file = m_app.root() / "route";
        std::ofstream(file) << text;
        return file;
    }

    shell::FakeAppHandle m_app;
};

TEST_F(TopologyCommandTest, FailsWithTheShellTextWithoutState) {
    const Answer answer = get_topology_command(m_app, Request{"get_topology", Json::object(), nullptr});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, state_not_managed_text("state", "get_topology"));
}

TEST_F(TopologyCommandTest, DrawsTheStoredHostsAroundTheRouteFilesGateway) {
    auto state = std::make_shared<AppState>(SecretKey{});
    m_app.states().manage(state);
    const std::vector<HostRecord> hosts{host("192.168.1.9"), host("192.168.1.5", "nas")};
    state->scan_hosts.replace(hosts);

    const Answer routed = run(write_route_table(std::string(route_header) + route_line("eth0", "00000000", "FE01A8C0")));
    ASSERT_TRUE(routed.ok) << routed.text;
    EXPECT_EQ(routed.text,
              R"({"nodes":[)"
              R"({"id":"192.168.1.254","label":"192.168.1.254","nodeType":"gateway","status":"online","services":[]},)"
              R"({"id":"192.168.1.9","label":"192.168.1.9","nodeType":"host","status":"online","services":[]},)"
              R"({"id":"192.168.1.5","label":"nas","nodeType":"host","status":"online","services":[]}],)"
              R"("edges":[{"from":"192.168.1.254","to":"192.168.1.9"},{"from":"192.168.1.254","to":"192.168.1.5"}]})");

    // No routing table and no host that looks like a gateway: bare hosts.
    const Answer unrouted = run(m_app.root() / "missing");
    ASSERT_TRUE(unrouted.ok) << unrouted.text;
    EXPECT_EQ(unrouted.text,
              R"({"nodes":[)"
              R"({"id":"192.168.1.9","label":"192.168.1.9","nodeType":"host","status":"online","services":[]},)"
              R"({"id":"192.168.1.5","label":"nas","nodeType":"host","status":"online","services":[]}],)"
              R"("edges":[]})");
    EXPECT_EQ(snapshot_scan_hosts(*state), hosts);
}

}  // namespace
}  // namespace quorvel::commands
