#!/usr/bin/env bash
# In the test LAN, on a bed of its own (needs root): the ping monitor's CPU and memory against fping
# (tests/net/measure_ping.sh).
exec bash "$(dirname "$0")/../net/measure_ping.sh"
