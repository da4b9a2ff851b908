#!/usr/bin/env bash
# Runs the end-to-end tests, or the command given (a measurement such as
# measure_update.mjs): the real executable in a virtual X server with its
# own session bus, driven by WebKitWebDriver. Needs build/quorvel.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export QUORVEL_BIN="${QUORVEL_BIN:-$root/build/quorvel}"
[ -x "$QUORVEL_BIN" ] || { echo "missing $QUORVEL_BIN: run make build first" >&2; exit 1; }
cd "$here"
# No GPU under Xvfb: software rendering without DMA-BUF buffers.
export WEBKIT_DISABLE_DMABUF_RENDERER=1
export LIBGL_ALWAYS_SOFTWARE=1
export NO_AT_BRIDGE=1
[ "$#" -gt 0 ] || set -- npm test
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$@"
