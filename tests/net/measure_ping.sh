#!/usr/bin/env bash
# Measures the ping monitor in the test LAN; not part of make test. Needs
# root (namespaces), fping, and the same tools as run.sh's end-to-end part.
#
# A host of its own ("pingmany", 128 addresses from 10.77.0.100, answering
# ICMP) is added to the bed; the program monitors every address at a 1 s
# interval while fping -l -p 1000 pings the same addresses in the same run.
# Two runs, each against fping in the same run:
#   1. the program itself, driven through its bridge (measure_ping.mjs): CPU
#      (share of one core, beyond an idle stretch of the same length) and
#      resident memory of the whole process, window included;
#   2. the back end alone (measure/ping_core.cpp, built here against the
#      program's core library from build/): its CPU and resident memory.
# Both give the spread of each target's intervals between results (p50, p99).
#
#   QUORVEL_BIN          the program (default build/quorvel)
#   QV_NET_ID            run id of the bed (default pingm)
#   QV_MEASURE_SECONDS   length of the run (default 60)
#   QV_MEASURE_OUT       where the raw results go (default a new temporary dir)
#   QV_MEASURE_PARTS     "both" (default), "app" or "core"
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
core_lib=$root/build/libquorvel_core.a
parts=${QV_MEASURE_PARTS:-both}

first_host=100       # 10.77.0.100 ...
target_count=128     # ... to 10.77.0.227
many_mac=02:00:00:00:02:00
kill_grace_s=5
limit_s=$((2 * seconds + 90))   # the idle stretch, the run, start and end

[ "$(id -u)" -eq 0 ] || { echo "measure_ping: needs root (network namespaces)" >&2; exit 1; }
[ -x "$QUORVEL_BIN" ] || { echo "measure_ping: missing $QUORVEL_BIN" >&2; exit 1; }
[ -f "$core_lib" ] || { echo "measure_ping: missing $core_lib: build the ci preset" >&2; exit 1; }
command -v fping >/dev/null || { echo "measure_ping: needs fping" >&2; exit 1; }
mkdir -p "$out"

bed() { bash "$here/testbed.sh" "$@"; }

# shellcheck source-path=SCRIPTDIR source=pingmany.sh
source "$here/pingmany.sh"
# shellcheck source-path=SCRIPTDIR source=build_driver.sh
source "$here/build_driver.sh"

trap 'remove_many; bed down' EXIT
trap 'exit 130' INT TERM
bed up >/dev/null || exit 1
add_many || { echo "measure_ping: could not add the many-address host" >&2; exit 1; }

first_address=10.77.0.$first_host
echo "# measure_ping: $target_count targets, ${seconds} s; raw results in $out" >&2

if [ "$parts" != core ]; then
    timeout -k "$kill_grace_s" "$limit_s" \
        bash "$here/testbed.sh" exec scanner \
        env -C "$e2e_dir" LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 \
        dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
        node "$here/measure_ping.mjs" "$first_address" "$target_count" "$seconds" "$out/app.json" ||
        { echo "measure_ping: the program's run failed" >&2; exit 1; }
fi

if [ "$parts" != app ]; then
    build_driver "$here/measure/ping_core.cpp" "$out/ping_core" ||
        { echo "measure_ping: could not build the driver" >&2; exit 1; }
    targets=()
    for ((n = first_host; n < first_host + target_count; ++n)); do targets+=("10.77.0.$n"); done
    # fping beside the driver; its CPU and memory are read before it is stopped.
    timeout -k "$kill_grace_s" "$((seconds + 30))" \
        bash "$here/testbed.sh" exec scanner bash -c '
            out=$1 seconds=$2 first=$3 count=$4; shift 4
            fping -l -q -p 1000 "$@" >/dev/null 2>&1 &
            fping_pid=$!
            "$out/ping_core" "$first" "$count" "$seconds" >"$out/core.json" || exit 1
            read -r -a stat < <(sed "s/.*) //" "/proc/$fping_pid/stat")
            rss=$(awk "/^VmRSS:/ {print \$2}" "/proc/$fping_pid/status")
            kill -INT "$fping_pid"
            echo "{\"fpingCpuTicks\":$((stat[11] + stat[12])),\"fpingRssKiB\":$rss}" >"$out/core-fping.json"
        ' measure "$out" "$seconds" "$first_address" "$target_count" "${targets[@]}" ||
        { echo "measure_ping: the back end's run failed" >&2; exit 1; }
fi

node -e '
    const fs = require("fs");
    const [out, seconds] = process.argv.slice(1);
    const read = (name) => fs.existsSync(`${out}/${name}`) ? JSON.parse(fs.readFileSync(`${out}/${name}`, "utf8")) : null;
    const app = read("app.json"), core = read("core.json"), fping = read("core-fping.json");
    const rows = [];
    if (app) rows.push(["program (window included)", app.program.cpuPercentOfCore, app.program.rssKiB, app.program.rssGrowthKiB,
        app.fping.cpuPercentOfCore, app.fping.rssKiB, app.cpuRatio, app.intervalMs, app.results, app.timeouts]);
    if (core && fping) {
        const fpingCpu = fping.fpingCpuTicks / 100 / Number(seconds) * 100;
        rows.push(["back end alone", core.cpuPercentOfCore, core.rssKiB, core.rssGrowthKiB, Math.round(fpingCpu * 100) / 100,
            fping.fpingRssKiB, fpingCpu > 0 ? Math.round(core.cpuPercentOfCore / fpingCpu * 10) / 10 : null, core.intervalMs,
            core.results, core.timeouts]);
    }
    console.log("run | CPU % of a core | RSS KiB | RSS growth KiB | fping CPU % | fping RSS KiB | CPU ratio | interval p50/p99 ms | results | timeouts");
    for (const [name, cpu, rss, growth, fcpu, frss, ratio, iv, results, timeouts] of rows) {
        console.log(`${name} | ${cpu} | ${rss} | ${growth} | ${fcpu} | ${frss} | ${ratio} | ${iv.p50}/${iv.p99} (min ${iv.min}, max ${iv.max}) | ${results} | ${timeouts}`);
    }
' "$out" "$seconds"
