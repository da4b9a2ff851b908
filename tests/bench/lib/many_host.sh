# Sourced by the benchmarks in the test LAN: one more host on the bed's
# bridge that holds many addresses (it answers ICMP and ARP for each; no
# port is open). testbed.sh knows only its own hosts, so the caller removes
# this one. Needs QV_NET_ID of an existing bed.
#
#   add_many_host NAME MAC FILE   FILE: one "ADDRESS/PREFIX" a line
#   remove_many_host NAME

many_host_ns() { echo "qv$QV_NET_ID-$1"; }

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
