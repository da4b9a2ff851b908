#!/usr/bin/env bash
# Measures the program's scans in the test LAN and prints a table; not part
# of make test. Needs root (namespaces), nmap, and the same tools as run.sh's
# end-to-end part.
#
#   1. the whole LAN, 10.77.0.0/24: scan time and sweep end with the front
#      end's defaults and with the fastest arguments, against the bound
#      ceil(3 × dead / permits) × attempt timeout and against nmap's host
#      discovery, timed in the same run from the scanner;
#   2. a "1-1024" scan of 100 live addresses (a host of its own, "many",
#      holding 10.77.0.100-199, added after step 1 so it does not change the
#      LAN step 1 sees): peak resident memory and CPU time of the program.
#
#   measure_scan.sh [all|sweep|big]   both steps (the default), or one
#
#   QUORVEL_BIN         the program (default build/quorvel)
#   QV_NET_ID           run id of the bed (default m1)
#   QV_MEASURE_ROUNDS   runs of each case (default 3)
#   QV_MEASURE_OUT      where the raw results go (default a new temporary dir)
#   QV_MEASURE_PERF     a file for `perf record -g` of the program during
#                       step 2 (default: no profile)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source-path=SCRIPTDIR source=lan.env
source "$here/lan.env"
export QUORVEL_BIN=${QUORVEL_BIN:-$root/build/quorvel}
export QV_NET_ID=${QV_NET_ID:-m1}
export QV_MEASURE_ROUNDS=${QV_MEASURE_ROUNDS:-3}
# The peers outlive both steps (they end by themselves after this).
export QV_NET_PEER_LIFETIME=${QV_NET_PEER_LIFETIME:-1800}
out=${QV_MEASURE_OUT:-$(mktemp -d "${TMPDIR:-/tmp}/quorvel-measure-XXXXXX")}
e2e_dir=$root/tests/e2e

sweep_limit_s=900   # the whole of step 1
big_limit_s=300     # step 2
kill_grace_s=5
many_first=100      # the many-address host: 10.77.0.100 to 10.77.0.199
many_last=199
many_mac=02:00:00:00:01:00

parts=${1:-all}
case $parts in all | sweep | big) ;; *) echo "usage: measure_scan.sh [all|sweep|big]" >&2; exit 2 ;; esac
[ "$(id -u)" -eq 0 ] || { echo "measure_scan: needs root (network namespaces)" >&2; exit 1; }
[ -x "$QUORVEL_BIN" ] || { echo "measure_scan: missing $QUORVEL_BIN" >&2; exit 1; }
command -v nmap >/dev/null || { echo "measure_scan: needs nmap" >&2; exit 1; }
mkdir -p "$out"

bed() { bash "$here/testbed.sh" "$@"; }

# shellcheck source-path=SCRIPTDIR source=many_host.sh
source "$here/many_host.sh"
remove_many() { remove_many_host many; }
add_many() { add_many_host many "$many_mac" <(many_host_addresses "$many_first" "$((many_last - many_first + 1))"); }

# The program under a display and its own bus, inside the scanner.
in_scanner_app() {
    local limit=$1; shift
    timeout -k "$kill_grace_s" "$limit" \
        bash "$here/testbed.sh" exec scanner \
        env -C "$e2e_dir" LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 \
        dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
        node "$here/measure_scan.mjs" "$@"
}

trap 'remove_many; bed down' EXIT
trap 'exit 130' INT TERM
bed up >/dev/null || exit 1

rm -f "$out/sweep.json" "$out/big.json"
echo "# measure: raw results in $out" >&2
if [ "$parts" != big ]; then
    echo "# measure: step 1, $QV_MEASURE_ROUNDS rounds on $QV_LAN_SUBNET" >&2
    in_scanner_app "$sweep_limit_s" sweep "$out/sweep.json" || { echo "measure_scan: step 1 failed" >&2; exit 1; }
fi
if [ "$parts" != sweep ]; then
    add_many || { echo "measure_scan: could not add the many-address host" >&2; exit 1; }
    echo "# measure: step 2, 1-1024 on 10.77.0.$many_first-10.77.0.$many_last" >&2
    in_scanner_app "$big_limit_s" big "$out/big.json" || { echo "measure_scan: step 2 failed" >&2; exit 1; }
fi

node "$here/measure_scan.mjs" table "$out/sweep.json" "$out/big.json"
