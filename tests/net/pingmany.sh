# shellcheck shell=bash
# Host "pingmany" for the ping measurements: one namespace on the bed's
# switch holding target_count addresses from 10.77.0.<first_host>, all
# answering ICMP. testbed.sh knows only the hosts it was told of, so this
# one is removed by its adder. Needs first_host, target_count, many_mac and
# ns() from the sourcing script, and the bed up.

remove_many() {
    [ -e "/run/netns/$(ns pingmany)" ] && ip netns del "$(ns pingmany)"
    return 0
}

add_many() {
    local n many
    many=$(ns pingmany)
    ip netns add "$many"
    ip -n "$many" link set lo up
    ip netns exec "$many" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 >/dev/null
    ip -n "$(ns switch)" link add p-pingmany type veth peer name eth0 netns "$many"
    ip -n "$(ns switch)" link set p-pingmany master br0 up
    ip -n "$many" link set eth0 address "$many_mac"
    for ((n = first_host; n < first_host + target_count; ++n)); do
        ip -n "$many" addr add "10.77.0.$n/$QV_LAN_PREFIX" dev eth0
    done
    ip -n "$many" link set eth0 up
}
