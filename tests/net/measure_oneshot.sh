#!/usr/bin/env bash
# Measures the one-shot tools in the test LAN against the usual command-line
# clients on the same endpoints, in the same run, and prints a table; not
# part of make test. Needs root (namespaces) and the same tools as run.sh's
# end-to-end part.
#
#   bandwidth: download of the oneshot host's 16 MiB /blob and upload of
#              16 MiB to its /put, the program's rate against curl's;
#   DNS:       one A query to the oneshot host's unbound, the program's
#              latencyMs against dig's query time;
#   HTTP:      the probe's ttfbMs of /ok against curl's time_starttransfer.
#
#   QUORVEL_BIN         the program (default build/quorvel)
#   QV_NET_ID           run id of the bed (default m1shot)
#   QV_MEASURE_ROUNDS   rounds of each case (default 5)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export QUORVEL_BIN=${QUORVEL_BIN:-$root/build/quorvel}
export QV_NET_ID=${QV_NET_ID:-m1shot}
export QV_MEASURE_ROUNDS=${QV_MEASURE_ROUNDS:-5}
e2e_dir=$root/tests/e2e
limit_s=600
kill_grace_s=5

[ "$(id -u)" -eq 0 ] || { echo "measure_oneshot: needs root (network namespaces)" >&2; exit 1; }
[ -x "$QUORVEL_BIN" ] || { echo "measure_oneshot: missing $QUORVEL_BIN" >&2; exit 1; }

bed() { bash "$here/testbed.sh" "$@"; }
trap 'bed down' EXIT
trap 'exit 130' INT TERM
bed up >/dev/null || exit 1

timeout -k "$kill_grace_s" "$limit_s" \
    bash "$here/testbed.sh" exec scanner \
    env -C "$e2e_dir" LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 \
    dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
    node "$here/measure_oneshot.mjs"
