#!/usr/bin/env bash
# In the test LAN, on a bed of its own (needs root): one SNMP get against snmpget
# (tests/net/measure_snmp.sh).
# The network test binary of the bench build: without the sanitizers it
# times truer than build-asan's.
root=$(cd "$(dirname "$0")/../.." && pwd)
export QUORVEL_NET_TESTS=${QUORVEL_NET_TESTS:-$root/build-bench/quorvel_net_tests}
exec bash "$root/tests/net/measure_snmp.sh"
