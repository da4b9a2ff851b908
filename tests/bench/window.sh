#!/usr/bin/env bash
# The window with a large stored session (tests/e2e/measure_window.mjs):
# command round trips against the bridge's own, and the worst frame gap.
# Needs build/quorvel.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export QUORVEL_BIN="${QUORVEL_BIN:-$root/build/quorvel}"
[ -x "$QUORVEL_BIN" ] || { echo "window: missing $QUORVEL_BIN: run make build first" >&2; exit 1; }
cd "$root/tests/e2e"
# No GPU under Xvfb: software GL (the program then turns the DMA-BUF renderer off itself).
export LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" node measure_window.mjs
