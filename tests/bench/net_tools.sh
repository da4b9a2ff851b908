#!/usr/bin/env bash
# In the test LAN, on a bed of its own (needs root): the traceroute against traceroute -I, and the traffic monitor's CPU
# (tests/net/measure_tools.sh).
exec bash "$(dirname "$0")/../net/measure_tools.sh"
