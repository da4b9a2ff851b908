# shellcheck shell=bash
# Brings up core and far2 (see trace.env): router eth2 -- core eth0 and
# core eth1 -- far2 eth0, each a veth pair of its own, routed through.
bed_up_trace() {
    ip -n "$(ns router)" link add eth2 type veth peer name eth0 netns "$(ns core)"
    configure_link router eth2 "$QV_ROUTER_CORE_IP" 02:00:00:00:79:01
    configure_link core eth0 "$QV_CORE_IP" "$QV_CORE_MAC"
    ip -n "$(ns core)" link add eth1 type veth peer name eth0 netns "$(ns far2)"
    configure_link core eth1 "$QV_CORE_FAR2_IP" 02:00:00:00:80:01
    configure_link far2 eth0 "$QV_FAR2_IP" "$QV_FAR2_MAC"
    ip -n "$(ns far2)" addr add "$QV_FAR2_SILENT_IP/$QV_LAN_PREFIX" dev eth0

    # No rate limit on time-exceeded: a trace sends several in a row.
    sysctl_in core net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0
    # The silent hop: core sends no time-exceeded that quotes a packet to
    # far2's second address (the quoted destination sits 24 bytes into the
    # ICMP message: 8 of header, 16 into the quoted IP header).
    local silent_hex
    silent_hex=$(printf '0x%02x%02x%02x%02x' ${QV_FAR2_SILENT_IP//./ })
    in_ns core nft -f - <<NFT
table inet quorvel_trace {
    chain output {
        type filter hook output priority 0; policy accept;
        icmp type time-exceeded @th,192,32 $silent_hex drop
    }
}
NFT

    link_up router eth2
    link_up core eth0
    link_up core eth1
    link_up far2 eth0
    ip -n "$(ns router)" route add "$QV_FAR2_SUBNET" via "$QV_CORE_IP"
    ip -n "$(ns core)" route add default via "$QV_ROUTER_CORE_IP"
    ip -n "$(ns far2)" route add default via "$QV_CORE_FAR2_IP"
}
