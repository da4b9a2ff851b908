#!/usr/bin/env bash
# Times one SNMP get of the default three OIDs against the LAN's agent and
# compares it with snmpget reading the same OIDs from the same agent in the
# same run (once as one PDU, once one process per OID); not part of make
# test. Needs root (namespaces) and build-asan/quorvel_net_tests (or
# QUORVEL_NET_TESTS; a build without the sanitizers times truer).
#
#   QV_NET_ID           run id of the bed (default msnmp)
#   QV_MEASURE_ROUNDS   rounds of each case (default 20); medians are printed
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
net_tests=${QUORVEL_NET_TESTS:-$root/build-asan/quorvel_net_tests}
export QV_NET_ID=${QV_NET_ID:-msnmp}
export QV_MEASURE_ROUNDS=${QV_MEASURE_ROUNDS:-20}
limit_s=300

[ "$(id -u)" -eq 0 ] || { echo "measure_snmp: needs root (network namespaces)" >&2; exit 1; }
[ -x "$net_tests" ] || { echo "measure_snmp: missing $net_tests" >&2; exit 1; }

bed() { bash "$here/testbed.sh" "$@"; }
trap 'bed down' EXIT
trap 'exit 130' INT TERM
bed up >/dev/null || exit 1

timeout "$limit_s" bash "$here/testbed.sh" exec scanner env QV_ICMP_MODE=datagram ASAN_OPTIONS=detect_leaks=0 \
    "$net_tests" --gtest_also_run_disabled_tests --gtest_filter='SnmpLanTest.DISABLED_MeasureGetAgainstSnmpget' \
    --gtest_brief=1
