#!/usr/bin/env bash
# The self-update's download against curl on the same loopback HTTPS URL
# (see update_download.mjs). Needs build/quorvel, nginx, curl, minisign.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export QUORVEL_BIN="${QUORVEL_BIN:-$root/build/quorvel}"
[ -x "$QUORVEL_BIN" ] || { echo "missing $QUORVEL_BIN: run make build first" >&2; exit 1; }
for tool in nginx curl minisign; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "missing $tool" >&2; exit 1; }
done
export WEBKIT_DISABLE_DMABUF_RENDERER=1
export LIBGL_ALWAYS_SOFTWARE=1
export NO_AT_BRIDGE=1
cd "$root/tests/e2e"
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" node "$here/update_download.mjs"
