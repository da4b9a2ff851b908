#!/usr/bin/env bash
# The test LAN: network namespaces on one bridge, with real peers.
#
#   testbed.sh up                  build the LAN of lan.env and start its peers
#   testbed.sh down                tear it down (idempotent)
#   testbed.sh exec HOST CMD...    run CMD inside HOST's namespace
#   testbed.sh icmp-mode MODE      "datagram" or "raw": which ICMP sockets the
#                                  scanner may open (net.ipv4.ping_group_range)
#   testbed.sh status              what is up; non-zero unless every peer runs
#   testbed.sh logs                the last lines of each peer's log
#
# Every host is a namespace qv<run id>-<host>; the bridge lives in a namespace
# of its own (qv<run id>-switch) and each host's eth0 is created straight
# inside its namespace as the peer of a switch port, so no interface, address,
# route, sysctl or rule of the namespace this script is started from is ever
# touched. The router has no route beyond the two test subnets, so nothing
# can leave them. ip netns exec gives each host /etc/netns/<ns>/resolv.conf
# (the router's DNS) and hosts in place of the system's.
#
# The run id comes from QV_NET_ID (letters, digits, "_"); "up" without one
# takes the shell's pid and prints QV_NET_ID=<id> for the later commands,
# which otherwise pick the one bed that is up. Two beds with different ids
# never share a name. Peers' logs, pids and ready files live in
# ${TMPDIR:-/tmp}/quorvel-net-<id>/ until "down" (which keeps them when
# QV_NET_KEEP_LOGS is set).
#
# The scanner keeps learned neighbour entries REACHABLE for ten minutes and
# re-probes a stale one at its first use, so a scan always sees the MACs of
# the hosts it has just reached, whatever happened on the LAN before.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lan.env
source "$here/lan.env"
# Each tool's peers live in bed.d/: NAME.env adds addresses (and hosts to
# QV_HOSTS), NAME.sh defines bed_up_NAME, run once the core peers are up.
for extension in "$here"/bed.d/*.env; do
    [ -e "$extension" ] || continue
    # shellcheck source=/dev/null
    source "$extension"
done
for extension in "$here"/bed.d/*.sh; do
    [ -e "$extension" ] || continue
    # shellcheck source=/dev/null
    source "$extension"
done

ready_timeout_s=10      # each peer must be up within this
ready_poll_s=0.05
stop_grace_s=3          # TERM, then KILL after this
peer_lifetime_s=${QV_NET_PEER_LIFETIME:-900}  # peers end by themselves after this
inject_interval_s=0.25
python=/usr/bin/python3  # Debian's, where python3-zeroconf lives
dnsmasq=/usr/sbin/dnsmasq

die() { echo "testbed: $*" >&2; exit 1; }

# ------------------------------------------------------------------ run id
state_root=${TMPDIR:-/tmp}
# The ids of the beds that are up: those whose switch namespace exists.
beds_up() {
    local file
    for file in /run/netns/qv*-switch; do
        [ -e "$file" ] || continue
        file=${file##*/qv}
        echo "${file%-switch}"
    done
}

resolve_id() {
    local command=$1
    if [ -z "${QV_NET_ID:-}" ]; then
        if [ "$command" = up ]; then
            QV_NET_ID=$$
            echo "QV_NET_ID=$QV_NET_ID"
        else
            local ids
            ids=$(beds_up)
            [ -n "$ids" ] || { [ "$command" = down ] && exit 0; die "no bed is up"; }
            [ "$(wc -l <<<"$ids")" -eq 1 ] || die "several beds are up ($(tr '\n' ' ' <<<"$ids")): set QV_NET_ID"
            QV_NET_ID=$ids
        fi
    fi
    [[ $QV_NET_ID =~ ^[A-Za-z0-9_]{1,20}$ ]] || die "QV_NET_ID must be 1 to 20 letters, digits or _"
    state="$state_root/quorvel-net-$QV_NET_ID"
}

ns() { echo "qv$QV_NET_ID-$1"; }
ns_exists() { [ -e "/run/netns/$(ns "$1")" ]; }
# Runs a command in a host's namespace (and its /etc/netns files).
in_ns() { local host=$1; shift; ip netns exec "$(ns "$host")" "$@"; }
sysctl_in() { local host=$1; shift; in_ns "$host" sysctl -q -w "$@" >/dev/null; }

# Waits until `check` succeeds, at most ready_timeout_s.
wait_until() {
    local what=$1; shift
    local deadline=$((SECONDS + ready_timeout_s))
    until "$@" 2>/dev/null; do
        [ "$SECONDS" -lt "$deadline" ] || die "timed out waiting for $what"
        sleep "$ready_poll_s"
    done
}

# ------------------------------------------------------------------ hosts
host_ip() { local v="QV_${1^^}_IP"; echo "${!v}"; }
host_mac() { local v="QV_${1^^}_MAC"; echo "${!v}"; }

make_namespace() {
    local host=$1
    local dir
    dir="/etc/netns/$(ns "$host")"
    mkdir -p "$dir"
    printf 'nameserver %s\n' "$QV_ROUTER_IP" >"$dir/resolv.conf"
    printf '127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n%s %s\n' \
        "$(host_ip "$host")" "$host" >"$dir/hosts"
    ip netns add "$(ns "$host")"
    ip -n "$(ns "$host")" link set lo up
}

# eth0 of `host` on the bridge; the switch port is p-<host>.
attach_to_switch() {
    local host=$1 ip=$2 mac=$3
    ip -n "$(ns switch)" link add "p-$host" type veth peer name eth0 netns "$(ns "$host")"
    ip -n "$(ns switch)" link set "p-$host" master br0 up
    configure_link "$host" eth0 "$ip" "$mac"
}

configure_link() {
    local host=$1 dev=$2 ip=$3 mac=$4
    sysctl_in "$host" "net.ipv6.conf.$dev.disable_ipv6=1"  # no IPv6 chatter on the LAN
    ip -n "$(ns "$host")" link set "$dev" address "$mac"
    ip -n "$(ns "$host")" addr add "$ip/$QV_LAN_PREFIX" dev "$dev"
}

link_up() { ip -n "$(ns "$1")" link set "$2" up; }

# Starts a peer in `host`'s namespace; its pid is recorded for "status".
start_peer() {
    local host=$1 name=$2; shift 2
    ip netns exec "$(ns "$host")" "$@" >"$state/$host-$name.log" 2>&1 </dev/null &
    echo "$! $host $name" >>"$state/peers"
}

udp_bound() { in_ns "$1" ss -Hlun "sport = :$2" | grep -q .; }

# ------------------------------------------------------------------ up
set_icmp_mode() {
    case $1 in
        datagram) sysctl_in scanner "net.ipv4.ping_group_range=0 2147483647" ;;
        raw) sysctl_in scanner "net.ipv4.ping_group_range=1 0" ;;
        *) die "ICMP mode must be datagram or raw, not '$1'" ;;
    esac
}

bring_up() {
    local host
    for host in switch $QV_HOSTS; do
        ns_exists "$host" && die "bed $QV_NET_ID is already up: run down first"
    done
    mkdir -p "$state"
    : >"$state/peers"
    up_complete=""
    trap '[ -n "$up_complete" ] || { echo "testbed: up failed; tearing down" >&2; show_logs >&2; tear_down; }' EXIT

    # The switch: a bridge without an address, flooding multicast to every
    # port (no snooping, so mDNS needs no IGMP querier).
    ip netns add "$(ns switch)"
    ip -n "$(ns switch)" link set lo up
    ip netns exec "$(ns switch)" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 >/dev/null
    ip -n "$(ns switch)" link add br0 type bridge mcast_snooping 0
    ip -n "$(ns switch)" link set br0 up

    for host in $QV_HOSTS; do make_namespace "$host"; done
    for host in router scanner web printer quiet dropper; do
        attach_to_switch "$host" "$(host_ip "$host")" "$(host_mac "$host")"
    done
    # router eth1 -- far eth0: the second subnet.
    ip -n "$(ns router)" link add eth1 type veth peer name eth0 netns "$(ns far)"
    configure_link router eth1 "$QV_ROUTER_FAR_IP" 02:00:00:00:78:01
    configure_link far eth0 "$QV_FAR_IP" "$QV_FAR_MAC"

    # Per-host behaviour, set before any link carries traffic.
    sysctl_in router net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0
    sysctl_in quiet net.ipv4.icmp_echo_ignore_all=1
    sysctl_in scanner net.ipv4.neigh.eth0.base_reachable_time_ms=600000 \
        net.ipv4.neigh.eth0.delay_first_probe_time=0 net.ipv4.neigh.eth0.gc_stale_time=3600
    set_icmp_mode "${QV_ICMP_MODE:-datagram}"
    in_ns dropper nft -f - <<'NFT'
table inet quorvel_bed {
    chain input {
        type filter hook input priority 0; policy accept;
        tcp flags & (syn | ack) == syn drop
    }
}
NFT

    # web's documentation address: on-link from the scanner, so nothing for
    # it goes to the router, which would have no route for it anyway.
    ip -n "$(ns web)" addr add "$QV_WEB_PUBLIC_IP/32" dev eth0
    in_ns web nft -f - <<NFT
table inet quorvel_public {
    counter $QV_WEB_PUBLIC_COUNTER {}
    chain input {
        type filter hook input priority 0; policy accept;
        ip daddr $QV_WEB_PUBLIC_IP counter name $QV_WEB_PUBLIC_COUNTER
    }
}
NFT

    for host in router scanner web printer quiet dropper; do link_up "$host" eth0; done
    link_up router eth1
    link_up far eth0
    for host in scanner web printer quiet dropper; do
        ip -n "$(ns "$host")" route add default via "$QV_ROUTER_IP"
    done
    ip -n "$(ns far)" route add default via "$QV_ROUTER_FAR_IP"
    ip -n "$(ns scanner)" route add "$QV_WEB_PUBLIC_IP/32" dev eth0 src "$QV_SCANNER_IP"

    # Neighbour entries without hosts behind them.
    local scanner_ns
    scanner_ns=$(ns scanner)
    ip -n "$scanner_ns" neigh replace "$QV_NEIGH_PERMANENT_IP" lladdr "$QV_NEIGH_PERMANENT_MAC" dev eth0 nud permanent
    ip -n "$scanner_ns" neigh replace "$QV_NEIGH_STALE_IP" lladdr "$QV_NEIGH_STALE_MAC" dev eth0 nud stale
    ip -n "$scanner_ns" neigh replace "$QV_NEIGH_OUTSIDE_IP" lladdr "$QV_NEIGH_OUTSIDE_MAC" dev eth0 nud permanent

    # Peers.
    start_peer router dnsmasq "$dnsmasq" --keep-in-foreground --conf-file=/dev/null --pid-file= \
        --user=root --group=root --log-facility=- --log-queries \
        --no-resolv --no-hosts --bind-interfaces --listen-address="$QV_ROUTER_IP" \
        --domain-needed --bogus-priv --local=/lan.test/ \
        --host-record="$QV_WEB_PTR,$QV_WEB_IP" \
        --host-record="$QV_PRINTER_PTR,$QV_PRINTER_IP" \
        --host-record="$QV_QUIET_PTR,$QV_QUIET_IP"
    start_peer web listen "$python" "$here/peers/tcp_listen.py" "$QV_WEB_IP" "$state/web.ready" "$peer_lifetime_s" 22 80 443
    start_peer printer listen "$python" "$here/peers/tcp_listen.py" "$QV_PRINTER_IP" "$state/printer.ready" \
        "$peer_lifetime_s" "$QV_PRINTER_PORT"
    start_peer quiet listen "$python" "$here/peers/tcp_listen.py" "$QV_QUIET_IP" "$state/quiet.ready" "$peer_lifetime_s" 22
    start_peer printer mdns "$python" "$here/peers/mdns_publish.py" "$QV_PRINTER_IP" "$QV_PRINTER_MDNS" \
        "$QV_PRINTER_PORT" "$state/mdns.ready" "$peer_lifetime_s"
    start_peer router inject "$python" "$here/peers/mdns_inject.py" "$QV_ROUTER_IP" "$QV_SCANNER_IP" \
        "$QV_INJECT_NEAR_NAME" "$QV_INJECT_NEAR_ADDR" "$inject_interval_s" "$peer_lifetime_s"
    start_peer far inject "$python" "$here/peers/mdns_inject.py" "$QV_FAR_IP" "$QV_SCANNER_IP" \
        "$QV_INJECT_FAR_NAME" "$QV_INJECT_FAR_ADDR" "$inject_interval_s" "$peer_lifetime_s"

    wait_until "dnsmasq" udp_bound router 53
    wait_until "the web listeners" test -s "$state/web.ready"
    wait_until "the printer listener" test -s "$state/printer.ready"
    wait_until "the quiet listener" test -s "$state/quiet.ready"
    wait_until "the injectors" udp_bound far 5353
    wait_until "the mDNS publisher" test -s "$state/mdns.ready"

    local extension name
    for extension in "$here"/bed.d/*.sh; do
        [ -e "$extension" ] || continue
        name=${extension##*/}
        "bed_up_${name%.sh}"
    done
    up_complete=yes
    trap - EXIT
}

# ------------------------------------------------------------------ down
tear_down() {
    local host pid pids
    set +e
    # Every process in one of our namespaces: the peers, and whatever a
    # runner started there. Nothing outside them is ever signalled.
    pids=""
    for host in $QV_HOSTS switch; do
        ns_exists "$host" && pids+=" $(ip netns pids "$(ns "$host")" 2>/dev/null | tr '\n' ' ')"
    done
    for pid in $pids; do kill -TERM "$pid" 2>/dev/null; done
    local deadline=$((SECONDS + stop_grace_s))
    for pid in $pids; do
        while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.05; done
        kill -KILL "$pid" 2>/dev/null
    done
    wait 2>/dev/null
    for host in $QV_HOSTS switch; do
        ns_exists "$host" && ip netns del "$(ns "$host")"
        rm -rf "/etc/netns/$(ns "$host")"
    done
    rmdir /etc/netns 2>/dev/null
    [ -n "${QV_NET_KEEP_LOGS:-}" ] || rm -rf "$state"
    set -e
}

# ------------------------------------------------------------------ status
# The last lines of every peer's log.
show_logs() {
    local log
    for log in "$state"/*.log; do
        [ -f "$log" ] || continue
        echo "## ${log##*/}"
        tail -n 20 "$log"
    done
}

show_status() {
    local host ok=0 pid peer_host name running
    for host in switch $QV_HOSTS; do
        if ns_exists "$host"; then
            printf '%-8s %s %s\n' "$host" "$(ns "$host")" \
                "$(ip -n "$(ns "$host")" -brief -4 addr show 2>/dev/null | awk '$1 != "lo" {print $3}' | tr '\n' ' ')"
        else
            printf '%-8s missing\n' "$host"; ok=1
        fi
    done
    if [ -f "$state/peers" ]; then
        while read -r pid peer_host name; do
            # A pid counts only while it still lives in the peer's namespace.
            if [ "$(ip netns identify "$pid" 2>/dev/null)" = "$(ns "$peer_host")" ]; then
                running=running
            else
                running=ended; ok=1
            fi
            printf 'peer %-8s %-8s %s\n' "$peer_host" "$name" "$running"
        done <"$state/peers"
    else
        ok=1
    fi
    return $ok
}

# ------------------------------------------------------------------ main
[ $# -ge 1 ] || die "usage: testbed.sh up|down|exec HOST CMD...|icmp-mode datagram|raw|status|logs"
command=$1; shift
resolve_id "$command"
case $command in
    up) [ "$(id -u)" -eq 0 ] || die "needs root (network namespaces)"; bring_up ;;
    down) tear_down ;;
    exec)
        [ $# -ge 2 ] || die "usage: testbed.sh exec HOST CMD..."
        host=$1; shift
        ns_exists "$host" || die "no host $host in bed $QV_NET_ID"
        exec ip netns exec "$(ns "$host")" "$@"
        ;;
    icmp-mode) [ $# -eq 1 ] || die "usage: testbed.sh icmp-mode datagram|raw"; set_icmp_mode "$1" ;;
    status) show_status ;;
    logs) show_logs ;;
    *) die "unknown command $command" ;;
esac
