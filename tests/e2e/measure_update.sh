#!/usr/bin/env bash
# Measures the self-update path in the real program (see measure_update.mjs);
# not part of the tests. Needs build/quorvel.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export QUORVEL_BIN="${QUORVEL_BIN:-$root/build/quorvel}"
[ -x "$QUORVEL_BIN" ] || { echo "missing $QUORVEL_BIN: run make build first" >&2; exit 1; }
cd "$here"
export WEBKIT_DISABLE_DMABUF_RENDERER=1
export LIBGL_ALWAYS_SOFTWARE=1
export NO_AT_BRIDGE=1
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" node measure_update.mjs
