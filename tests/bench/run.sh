#!/usr/bin/env bash
# Runs the benchmarks: every tests/bench/*.sh but this one, in name order, or
# only those named in QV_BENCH (space-separated names without .sh). Each one
# prints its figures beside a peer's and the ratio; none of them passes or
# fails on a figure. Exits non-zero only when a benchmark could not run.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
failed=0
for script in "$here"/*.sh; do
    name=$(basename "$script" .sh)
    [ "$name" = run ] && continue
    if [ -n "${QV_BENCH:-}" ] && ! grep -qw -- "$name" <<<"$QV_BENCH"; then continue; fi
    echo "## bench: $name"
    if ! bash "$script"; then
        echo "## bench: $name could not run"
        failed=$((failed + 1))
    fi
done
[ "$failed" -eq 0 ]
