#!/usr/bin/env bash
# Measures the traceroute and the traffic monitor of the program in the test
# LAN and prints a table; not part of make test. Needs root (namespaces),
# traceroute(8) and the same tools as run.sh's end-to-end part.
#
#   1. traces of the three-hop path to far2 (tests/net/bed.d/trace.*), with
#      every hop answering and with the silent hop, each against the
#      system's `traceroute -I` on the same path in the same round, with the
#      same probe count and per-probe wait;
#   2. the program's CPU time over a window with the traffic monitor
#      sampling "all" every second, against the same window idle.
#
#   QUORVEL_BIN         the program (default build/quorvel)
#   QV_NET_ID           run id of the bed (default mt1)
#   QV_MEASURE_ROUNDS   rounds of each trace (default 3)
#   QV_MEASURE_OUT      where the raw results go (default a new temporary dir)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export QUORVEL_BIN=${QUORVEL_BIN:-$root/build/quorvel}
export QV_NET_ID=${QV_NET_ID:-mt1}
export QV_MEASURE_ROUNDS=${QV_MEASURE_ROUNDS:-3}
out=${QV_MEASURE_OUT:-$(mktemp -d "${TMPDIR:-/tmp}/quorvel-measure-XXXXXX")}
e2e_dir=$root/tests/e2e

limit_s=600     # the whole measuring run
kill_grace_s=5

[ "$(id -u)" -eq 0 ] || { echo "measure_tools: needs root (network namespaces)" >&2; exit 1; }
[ -x "$QUORVEL_BIN" ] || { echo "measure_tools: missing $QUORVEL_BIN" >&2; exit 1; }
command -v traceroute >/dev/null || { echo "measure_tools: needs traceroute" >&2; exit 1; }
mkdir -p "$out"

bed() { bash "$here/testbed.sh" "$@"; }

trap 'bed down' EXIT
trap 'exit 130' INT TERM
bed up >/dev/null || exit 1
echo "# measure: raw results in $out" >&2

timeout -k "$kill_grace_s" "$limit_s" \
    bash "$here/testbed.sh" exec scanner \
    env -C "$e2e_dir" LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 \
    dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    node "$here/measure_tools.mjs" "$out/tools.json" || { echo "measure_tools: the run failed" >&2; exit 1; }
