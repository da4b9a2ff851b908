# shellcheck shell=bash
# A host of many addresses for the measuring scripts and benchmarks, sourced
# by them after lan.env: one namespace qv<run id>-NAME on the bed's bridge
# holding every address of FILE (it answers ICMP and ARP for each; no port is
# open). testbed.sh knows only the hosts of lan.env and bed.d/, so the script
# that adds one removes it. Needs QV_NET_ID of an existing bed.
#
#   add_many_host NAME MAC FILE        FILE: one "ADDRESS/PREFIX" a line
#   remove_many_host NAME
#   many_host_addresses FIRST COUNT    prints COUNT such lines from 10.77.0.FIRST

many_host_ns() { echo "qv$QV_NET_ID-$1"; }

many_host_addresses() {
    local first=$1 count=$2 n
    for ((n = first; n < first + count; ++n)); do echo "10.77.0.$n/$QV_LAN_PREFIX"; done
}

add_many_host() {
    local name=$1 mac=$2 addresses=$3 many
    many=$(many_host_ns "$name")
    ip netns add "$many" || return 1
    ip -n "$many" link set lo up
    ip netns exec "$many" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 >/dev/null
    ip -n "$(many_host_ns switch)" link add "p-$name" type veth peer name eth0 netns "$many" || return 1
    ip -n "$(many_host_ns switch)" link set "p-$name" master br0 up
    ip -n "$many" link set eth0 address "$mac"
    sed 's/^/addr add /; s/$/ dev eth0/' "$addresses" | ip -n "$many" -batch - || return 1
    ip -n "$many" link set eth0 up
}

remove_many_host() {
    [ -e "/run/netns/$(many_host_ns "$1")" ] && ip netns del "$(many_host_ns "$1")"
    return 0
}
