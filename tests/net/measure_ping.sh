#!/usr/bin/env bash
# Measures the ping monitor in the test LAN; not part of make test. Needs
# root (namespaces), fping, and the same tools as run.sh's end-to-end part.
#
# A host of its own ("pingmany", 128 addresses from 10.77.0.100, answering
# ICMP) is added to the bed; the program monitors every address at a 1 s
# interval while fping -l -p 1000 pings the same addresses in the same run.
# Prints the program's CPU (share of one core, beyond an idle stretch of the
# same length) and resident memory against fping's, and the spread of each
# target's probe intervals (p50, p99).
#
#   QUORVEL_BIN          the program (default build/quorvel)
#   QV_NET_ID            run id of the bed (default pingm)
#   QV_MEASURE_SECONDS   length of the run (default 60)
#   QV_MEASURE_OUT       where the raw result goes (default a new temporary dir)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source-path=SCRIPTDIR source=lan.env
source "$here/lan.env"
export QUORVEL_BIN=${QUORVEL_BIN:-$root/build/quorvel}
export QV_NET_ID=${QV_NET_ID:-pingm}
seconds=${QV_MEASURE_SECONDS:-60}
out=${QV_MEASURE_OUT:-$(mktemp -d "${TMPDIR:-/tmp}/quorvel-measure-ping-XXXXXX")}
e2e_dir=$root/tests/e2e

first_host=100       # 10.77.0.100 ...
target_count=128     # ... to 10.77.0.227
many_mac=02:00:00:00:02:00
kill_grace_s=5
limit_s=$((2 * seconds + 90))   # the idle stretch, the run, start and end

[ "$(id -u)" -eq 0 ] || { echo "measure_ping: needs root (network namespaces)" >&2; exit 1; }
[ -x "$QUORVEL_BIN" ] || { echo "measure_ping: missing $QUORVEL_BIN" >&2; exit 1; }
command -v fping >/dev/null || { echo "measure_ping: needs fping" >&2; exit 1; }
mkdir -p "$out"

bed() { bash "$here/testbed.sh" "$@"; }
ns() { echo "qv$QV_NET_ID-$1"; }

# testbed.sh knows only the hosts it was told of; this one is ours to remove.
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

trap 'remove_many; bed down' EXIT
trap 'exit 130' INT TERM
bed up >/dev/null || exit 1
add_many || { echo "measure_ping: could not add the many-address host" >&2; exit 1; }

echo "# measure_ping: $target_count targets, ${seconds} s; raw result in $out" >&2
timeout -k "$kill_grace_s" "$limit_s" \
    bash "$here/testbed.sh" exec scanner \
    env -C "$e2e_dir" WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 \
    dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    node "$here/measure_ping.mjs" "10.77.0.$first_host" "$target_count" "$seconds" "$out/ping.json"
