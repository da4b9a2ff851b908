#!/usr/bin/env bash
# The window with a large stored session (tests/e2e/measure_window.mjs):
# command round trips against the bridge's own, and the worst frame gap.
# Needs build/quorvel.
exec bash "$(dirname "$0")/../e2e/run.sh" node measure_window.mjs
