#!/usr/bin/env bash
# CPU per TCP connect of a port scan, against nmap's connect scan on the same
# hosts and ports in the same run. Needs root (the test LAN's namespaces)
# and nmap; builds its driver (tests/net/measure/scan_core.cpp) against the
# core library of build/ (make build).
#
# A host of its own ("scanmany", 128 addresses from 10.77.0.100, every port
# closed, so each connect is answered by a reset at once) joins the bed. In
# the scanner, for each event-thread count of QV_BENCH_THREADS, the scan
# engine scans ports 1-1024 of every address (128 connects at once, as the
# program's largest concurrency); then nmap -sT -T4 --unprivileged -Pn -n
# scans the same. Prints CPU microseconds per connect for each and the
# ratio ours / nmap's (at most 1 is the goal).
#
#   QV_NET_ID         run id of the bed (default pscan)
#   QV_BENCH_THREADS  event-thread counts to measure (default "1 2 4")
#   QV_BENCH_ROUNDS   runs of each (default 3; the median is printed)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
net=$root/tests/net
# shellcheck source-path=SCRIPTDIR source=../net/lan.env
source "$net/lan.env"
export QV_NET_ID=${QV_NET_ID:-pscan}
thread_counts=${QV_BENCH_THREADS:-1 2 4}
rounds=${QV_BENCH_ROUNDS:-3}
core_lib=$root/build/libquorvel_core.a

first_host=100       # 10.77.0.100 ...
host_count=128       # ... to 10.77.0.227
ports=1024
many_mac=02:00:00:00:03:00
run_limit_s=300      # one scan, ours or nmap's
kill_grace_s=5

[ "$(id -u)" -eq 0 ] || { echo "portscan_cpu: needs root (network namespaces)" >&2; exit 1; }
[ -f "$core_lib" ] || { echo "portscan_cpu: missing $core_lib: make build" >&2; exit 1; }
command -v nmap >/dev/null || { echo "portscan_cpu: needs nmap (make deps)" >&2; exit 1; }
out=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-bench-portscan-XXXXXX")

bed() { bash "$net/testbed.sh" "$@"; }
ns() { echo "qv$QV_NET_ID-$1"; }
in_scanner() { timeout -k "$kill_grace_s" "$run_limit_s" bash "$net/testbed.sh" exec scanner "$@"; }

# shellcheck source-path=SCRIPTDIR source=../net/many_host.sh
source "$net/many_host.sh"
# shellcheck source-path=SCRIPTDIR source=../net/build_driver.sh
source "$net/build_driver.sh"
remove_many() { remove_many_host scanmany; }

add_many() {
    local n
    add_many_host scanmany "$many_mac" <(many_host_addresses "$first_host" "$host_count") || return 1
    # Static entries on the scanner: neither side's first connects wait for
    # address resolution.
    for ((n = first_host; n < first_host + host_count; ++n)); do
        ip -n "$(ns scanner)" neigh replace "10.77.0.$n" lladdr "$many_mac" dev eth0 nud permanent
    done
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

trap 'remove_many; bed down >/dev/null 2>&1; rm -rf "$out"' EXIT
trap 'exit 130' INT TERM
bed up >/dev/null || exit 1
add_many || { echo "portscan_cpu: could not add the many-address host" >&2; exit 1; }

build_driver "$net/measure/scan_core.cpp" "$out/scan_core" libcurl ||
    { echo "portscan_cpu: could not build the driver" >&2; exit 1; }

first=10.77.0.$first_host
last=10.77.0.$((first_host + host_count - 1))
connects=$((host_count * ports))
echo "# portscan_cpu: $host_count hosts x $ports ports ($connects connects), $rounds rounds, median shown"

# nmap's CPU: the children's times that bash reports after it ends.
nmap_micros() {
    in_scanner bash -c '
        nmap -sT -T4 --unprivileged -Pn -n -p 1-'"$ports"' '"$first"'-'"${last##*.}"' >/dev/null || exit 1
        times' | awk -v connects="$connects" 'NR == 2 {
            split($1, u, /[ms]/); split($2, s, /[ms]/)
            printf "%.2f\n", (u[1] * 60 + u[2] + s[1] * 60 + s[2]) / connects * 1e6 }'
}

for ((r = 0; r < rounds; ++r)); do
    nmap_micros >>"$out/nmap" || { echo "portscan_cpu: nmap failed" >&2; exit 1; }
    for t in $thread_counts; do
        in_scanner "$out/scan_core" "$first" "$host_count" "$t" >>"$out/ours-$t.json" ||
            { echo "portscan_cpu: the scan with $t event threads failed" >&2; exit 1; }
    done
done

nmap_us=$(median <"$out/nmap")
printf '%-28s %14s %10s\n' "scan" "CPU us/connect" "ratio"
printf '%-28s %14s %10s\n' "nmap -sT -T4 --unprivileged" "$nmap_us" "1.00"
for t in $thread_counts; do
    ours=$(sed 's/.*"cpuMicrosPerConnect":\([0-9.]*\).*/\1/' "$out/ours-$t.json" | median)
    printf '%-28s %14s %10s\n' "quorvel, $t event thread(s)" "$ours" "$(awk -v a="$ours" -v b="$nmap_us" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
done
