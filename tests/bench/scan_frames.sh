#!/usr/bin/env bash
# Frame gaps of the scan view while about a thousand hosts stream in: a host
# of its own in the test LAN holds every address of a /22 but the scanner's,
# the program scans that range from its scan view (host discovery, no port
# scan), and the page records every animation frame. Prints the worst gap
# and the 99th percentile beside the same view's idle frames, and their
# ratio; the goal is no gap over 50 ms. Needs root (network namespaces).
#
#   QUORVEL_BIN   the program (default build/quorvel)
#   QV_NET_ID     run id of the bed (default frames)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
net=$root/tests/net
export QUORVEL_BIN=${QUORVEL_BIN:-$root/build/quorvel}
export QV_NET_ID=${QV_NET_ID:-frames}
e2e_dir=$root/tests/e2e

subnet_prefix=10.79      # 10.79.0.0/22: its own subnet on the LAN's bridge
prefix_length=22
scanner_address=10.79.0.2
many_mac=02:00:00:00:03:00
range=$subnet_prefix.0.0/$prefix_length
limit_s=300
kill_grace_s=5

[ "$(id -u)" -eq 0 ] || { echo "scan_frames: needs root (network namespaces)" >&2; exit 1; }
[ -x "$QUORVEL_BIN" ] || { echo "scan_frames: missing $QUORVEL_BIN" >&2; exit 1; }
out=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench-frames-XXXXXX")

# shellcheck source-path=SCRIPTDIR source=../net/many_host.sh
source "$net/many_host.sh"

# Every address of the /22 but the network, the broadcast and the scanner's.
list_addresses() {
    local third fourth address
    for ((third = 0; third < 4; ++third)); do
        for ((fourth = 0; fourth < 256; ++fourth)); do
            address=$subnet_prefix.$third.$fourth
            case $address in "$subnet_prefix.0.0" | "$subnet_prefix.3.255" | "$scanner_address") continue ;; esac
            echo "$address/$prefix_length"
        done
    done
}

trap 'remove_many_host framesmany; bash "$net/testbed.sh" down; rm -rf "$out"' EXIT
trap 'exit 130' INT TERM
bash "$net/testbed.sh" up >/dev/null || exit 1
list_addresses >"$out/addresses"
add_many_host framesmany "$many_mac" "$out/addresses" &&
    ip -n "$(many_host_ns scanner)" addr add "$scanner_address/$prefix_length" dev eth0 ||
    { echo "scan_frames: could not add the many-address host" >&2; exit 1; }
hosts=$(( $(wc -l <"$out/addresses") + 1 ))   # the scanner answers for itself

timeout -k "$kill_grace_s" "$limit_s" \
    bash "$net/testbed.sh" exec scanner \
    env -C "$e2e_dir" LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 \
    dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    node "$here/scan_frames.mjs" "$range" "$hosts" "$out/frames.json" >"$out/log.txt" 2>&1 ||
    { echo "scan_frames: the run failed" >&2; tail -20 "$out/log.txt" >&2; exit 1; }

node -e '
    const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : "n/a");
    console.log(`scan of ${r.range} (${r.hostsInRange} live addresses, view shows "${r.hostsTab}") in ${r.scanMs} ms`);
    console.log("frames | count | p50 ms | p99 ms | worst ms | gaps over 50 ms");
    for (const [name, f] of [["idle view", r.idle], ["hosts streaming", r.scan]]) {
        console.log(`${name} | ${f.frames} | ${f.p50} | ${f.p99} | ${f.worst} | ${f.over50}` +
            (f.over50 > 0 ? ` (ending at ${f.longGapsEndedAtMs.join(", ")} ms)` : ""));
    }
    console.log(`worst gap streaming / idle: ${ratio(r.scan.worst, r.idle.worst)}; worst gap / the 50 ms goal: ${ratio(r.scan.worst, 50)}`);
' "$out/frames.json"
