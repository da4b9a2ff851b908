#!/usr/bin/env bash
# The self-update's download against curl on the same loopback HTTPS URL
# (see update_download.mjs). Needs build/quorvel, nginx, curl, minisign.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for tool in nginx curl minisign; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "missing $tool" >&2; exit 1; }
done
exec bash "$here/../e2e/run.sh" node "$here/update_download.mjs"
