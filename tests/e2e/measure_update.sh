#!/usr/bin/env bash
# Measures the self-update path in the real program (see measure_update.mjs);
# not part of the tests. Needs build/quorvel.
exec bash "$(dirname "$0")/run.sh" node measure_update.mjs
