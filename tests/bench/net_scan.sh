#!/usr/bin/env bash
# In the test LAN, on a bed of its own (needs root): scans of the LAN against nmap's host discovery, and a big scan's memory
# (tests/net/measure_scan.sh).
exec bash "$(dirname "$0")/../net/measure_scan.sh"
