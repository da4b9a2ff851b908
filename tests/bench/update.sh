#!/usr/bin/env bash
# The self-update path and the "save_config" round trip against curl
# (tests/e2e/measure_update.sh). Needs build/quorvel.
exec bash "$(dirname "$0")/../e2e/measure_update.sh"
