#!/usr/bin/env bash
# Runs the end-to-end tests, or the command given (a measurement such as
# measure_update.mjs): the real executable in a virtual X server with its
# own session bus, driven by WebKitWebDriver. Needs build/quorvel. The specs
# run in two node processes side by side, each with its own display and
# bus; their outputs are printed one after the other once both are done.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export QUORVEL_BIN="${QUORVEL_BIN:-$root/build/quorvel}"
[ -x "$QUORVEL_BIN" ] || { echo "missing $QUORVEL_BIN: run make build first" >&2; exit 1; }
cd "$here" || exit 1
# shellcheck source-path=SCRIPTDIR source=lib/halves.sh
source "$here/lib/halves.sh"

# The specs of the second half (together about as long as the rest); a spec
# not named here runs in the first.
second_half="looks close"
# Each half's virtual X server looks for a free display from its own number
# on, so the two never pick the same one when they start at once.
first_display=(0 99 150)
spec_timeout_ms=120000

# No GPU under Xvfb: software GL, from which the program itself turns
# the DMA-BUF renderer off, as it does on a user's machine without a GPU.
export LIBGL_ALWAYS_SOFTWARE=1
export NO_AT_BRIDGE=1

if [ "$#" -gt 0 ]; then
    exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$@"
fi

# half N: runs that half's specs; its output goes to its log.
half() {
    local n=$1 list
    mapfile -t list < <(spec_half "$n" "$second_half" specs/*.test.js)
    [ "${#list[@]}" -gt 0 ] || return 0
    dbus-run-session -- xvfb-run -a -n "${first_display[$n]}" -s "-screen 0 1920x1080x24 -nolisten tcp" \
        node --test --test-concurrency=1 --test-timeout="$spec_timeout_ms" "${list[@]}"
}

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-e2e-run.XXXXXX") || exit 1
pids=()
# shellcheck disable=SC2317  # run by the EXIT trap
stop() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    wait
    rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM

for n in 1 2; do
    ( half "$n" >"$work/$n.log" 2>&1; echo $? >"$work/$n.rc" ) &
    pids+=("$!")
done
wait
pids=()
status=0
for n in 1 2; do
    echo "# ---------------------------------------------------------------- e2e half $n"
    cat "$work/$n.log"
    [ "$(cat "$work/$n.rc" 2>/dev/null || echo 1)" -eq 0 ] || status=1
done
exit "$status"
