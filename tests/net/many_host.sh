# shellcheck shell=bash
# A host of many addresses for the measuring scripts, sourced by them after
# lan.env: one namespace qv<run id>-NAME on the bed's bridge holding COUNT
# consecutive addresses of the LAN from 10.77.0.FIRST. testbed.sh knows only
# the hosts of lan.env and bed.d/, so the script that adds one removes it.
#
#   add_many_host NAME FIRST COUNT MAC
#   remove_many_host NAME

many_host_ns() { echo "qv$QV_NET_ID-$1"; }

remove_many_host() {
    [ -e "/run/netns/$(many_host_ns "$1")" ] && ip netns del "$(many_host_ns "$1")"
    return 0
}

add_many_host() {
    local name=$1 first=$2 count=$3 mac=$4 n many switch
    many=$(many_host_ns "$name")
    switch=$(many_host_ns switch)
    ip netns add "$many"
    ip -n "$many" link set lo up
    ip netns exec "$many" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 >/dev/null
    ip -n "$switch" link add "p-$name" type veth peer name eth0 netns "$many"
    ip -n "$switch" link set "p-$name" master br0 up
    ip -n "$many" link set eth0 address "$mac"
    for ((n = first; n < first + count; ++n)); do
        ip -n "$many" addr add "10.77.0.$n/$QV_LAN_PREFIX" dev eth0
    done
    ip -n "$many" link set eth0 up
}
