#!/usr/bin/env bash
# In the test LAN, on a bed of its own (needs root): the one-shot tools (bandwidth, DNS, HTTP) against curl and dig
# (tests/net/measure_oneshot.sh).
exec bash "$(dirname "$0")/../net/measure_oneshot.sh"
