#!/usr/bin/env bash
# CPU of the whole program (its main process and the web view's processes)
# with the ping view open and monitoring 8, 32 and 128 targets at a 1 s
# interval, beside fping -l -p 1000 on the same targets in the same run, in
# the test LAN. Prints each share of one core and the ratio; the goal at 128
# targets is at most 5 % of one core. Needs root (network namespaces).
#
#   QUORVEL_BIN          the program (default build/quorvel)
#   QV_NET_ID            run id of the bed (default pingview)
#   QV_BENCH_SECONDS     length of each run (default 30)
#   QV_BENCH_COUNTS      target counts (default 8,32,128)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
net=$root/tests/net
# shellcheck source-path=SCRIPTDIR source=../net/lan.env
source "$net/lan.env"
export QUORVEL_BIN=${QUORVEL_BIN:-$root/build/quorvel}
export QV_NET_ID=${QV_NET_ID:-pingview}
seconds=${QV_BENCH_SECONDS:-30}
counts=${QV_BENCH_COUNTS:-8,32,128}
e2e_dir=$root/tests/e2e

first_host=100       # 10.77.0.100 ...
target_count=128     # ... to 10.77.0.227
many_mac=02:00:00:00:04:00
kill_grace_s=5
limit_s=$((3 * (seconds + 60) + 60))

[ "$(id -u)" -eq 0 ] || { echo "ping_view_cpu: needs root (network namespaces)" >&2; exit 1; }
[ -x "$QUORVEL_BIN" ] || { echo "ping_view_cpu: missing $QUORVEL_BIN" >&2; exit 1; }
command -v fping >/dev/null || { echo "ping_view_cpu: needs fping" >&2; exit 1; }
out=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench-pingview-XXXXXX")

# shellcheck source-path=SCRIPTDIR source=../net/many_host.sh
source "$net/many_host.sh"

trap 'remove_many_host pingviewmany; bash "$net/testbed.sh" down; rm -rf "$out"' EXIT
trap 'exit 130' INT TERM
bash "$net/testbed.sh" up >/dev/null || exit 1
many_host_addresses "$first_host" "$target_count" >"$out/addresses"
add_many_host pingviewmany "$many_mac" "$out/addresses" ||
    { echo "ping_view_cpu: could not add the many-address host" >&2; exit 1; }

timeout -k "$kill_grace_s" "$limit_s" \
    bash "$net/testbed.sh" exec scanner \
    env -C "$e2e_dir" LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 \
    dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    node "$here/ping_view_cpu.mjs" "10.77.0.$first_host" "$counts" "$seconds" "$out/cpu.json" >"$out/log.txt" 2>&1 ||
    { echo "ping_view_cpu: the run failed" >&2; tail -20 "$out/log.txt" >&2; exit 1; }

node -e '
    const rows = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    console.log("targets | program % of a core | main process % | web processes % | idle view % | fping % | ratio | targets with an RTT");
    for (const r of rows) {
        console.log(`${r.targets} | ${r.programPercent} | ${r.mainProcessPercent} | ${r.otherProcessesPercent} | ${r.idleViewPercent} | ${r.fpingPercent} | ${r.ratio} | ${r.targetsWithRtt}`);
    }
' "$out/cpu.json"
