#!/usr/bin/env bash
# The ping monitor's round trips against fping's, in the test LAN: for 8, 32
# and 128 targets (addresses of host "pingmany", tests/net/pingmany.sh) the
# back end alone (tests/net/measure/ping_core.cpp, built against build/'s
# core library) monitors every target at a 1 s interval while fping -C pings
# the same targets at the same interval in the same seconds. Printed per
# target count: the median of each side's per-target median round trip, the
# ratio, and the goal max(1.5 x fping's, fping's + 0.05 ms). A figure, never
# a pass or fail. Needs root (namespaces) and fping.
#
#   QV_NET_ID           run id of the bed (default pingrtt)
#   QV_BENCH_SECONDS    length of each run (default 20)
#   QV_BENCH_OUT        where the raw results go (default a new temporary dir)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
net=$root/tests/net
# shellcheck source-path=SCRIPTDIR/../net source=../net/lan.env
source "$net/lan.env"
export QV_NET_ID=${QV_NET_ID:-pingrtt}
seconds=${QV_BENCH_SECONDS:-20}
out=${QV_BENCH_OUT:-$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench-ping-rtt-XXXXXX")}
core_lib=$root/build/libquorvel_core.a
counts=(8 32 128)

first_host=100       # 10.77.0.100 ...
target_count=128     # ... to 10.77.0.227, the most any run uses
many_mac=02:00:00:00:02:00
kill_grace_s=5
fping_grace_s=3      # fping's last round may end a little after ours
goal_ratio=1.5
goal_extra_ms=0.05

[ "$(id -u)" -eq 0 ] || { echo "ping_rtt: needs root (network namespaces)" >&2; exit 1; }
[ -f "$core_lib" ] || { echo "ping_rtt: missing $core_lib: make build" >&2; exit 1; }
command -v fping >/dev/null || { echo "ping_rtt: needs fping" >&2; exit 1; }
mkdir -p "$out"

bed() { bash "$net/testbed.sh" "$@"; }
# shellcheck source-path=SCRIPTDIR source=../net/pingmany.sh
source "$net/pingmany.sh"
# shellcheck source-path=SCRIPTDIR source=../net/build_driver.sh
source "$net/build_driver.sh"

build_driver "$net/measure/ping_core.cpp" "$out/ping_core" || { echo "ping_rtt: could not build the driver" >&2; exit 1; }

trap 'remove_many; bed down' EXIT
trap 'exit 130' INT TERM
bed up >/dev/null || exit 1
bed icmp-mode datagram || exit 1
add_many || { echo "ping_rtt: could not add the many-address host" >&2; exit 1; }

first_address=10.77.0.$first_host
for count in "${counts[@]}"; do
    targets=()
    for ((n = first_host; n < first_host + count; ++n)); do targets+=("10.77.0.$n"); done
    # Both in the scanner, started together; fping -C prints each target's
    # round trips on its standard error at the end.
    timeout -k "$kill_grace_s" "$((seconds + 60))" \
        bash "$net/testbed.sh" exec scanner bash -c '
            out=$1 seconds=$2 first=$3 count=$4; shift 4
            fping -q -C "$seconds" -p 1000 "$@" 2>"$out/fping-$count.txt" &
            fping_pid=$!
            "$out/ping_core" "$first" "$count" "$seconds" >"$out/ours-$count.json" || exit 1
            wait "$fping_pid"
            exit 0
        ' ping_rtt "$out" "$seconds" "$first_address" "$count" "${targets[@]}" ||
        { echo "ping_rtt: the run with $count targets failed" >&2; exit 1; }
    sleep "$fping_grace_s"
done

python3 - "$out" "$goal_ratio" "$goal_extra_ms" "${counts[@]}" <<'PY'
import json, math, sys
out, ratio_goal, extra_goal = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])

def median(values):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(len(ordered) / 2) - 1)] if ordered else float("nan")

print("targets | ours: median of per-target medians ms | fping ms | ratio ours/fping | goal ms | ours min/max ms | fping min/max ms")
for count in sys.argv[4:]:
    ours = json.load(open(f"{out}/ours-{count}.json"))["rttMedianMs"]
    medians = []
    for line in open(f"{out}/fping-{count}.txt"):
        if " : " not in line:
            continue
        samples = [float(v) for v in line.split(" : ", 1)[1].split() if v != "-"]
        if samples:
            medians.append(median(samples))
    fping = median(medians)
    goal = max(ratio_goal * fping, fping + extra_goal)
    print(f"{count} | {ours['median']:.4f} | {fping:.4f} | {ours['median'] / fping:.2f} | {goal:.4f} | "
          f"{ours['min']:.4f}/{ours['max']:.4f} | {min(medians):.4f}/{max(medians):.4f}")
PY
