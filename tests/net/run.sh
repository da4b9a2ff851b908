#!/usr/bin/env bash
# Runs every test that needs the test LAN: builds the bed, runs the network
# test binary in the scanner with datagram ICMP, then again with raw ICMP
# leaving out the suites that send no ICMP at all, then the end-to-end
# scan specs (the real program under Xvfb, its own session bus, WebKit's
# WebDriver, all inside the scanner), and tears the bed down whatever
# happens. Exits non-zero when any part failed.
#
#   QUORVEL_NET_TESTS  the test binary (default build-asan/quorvel_net_tests)
#   QUORVEL_BIN        the program (default build/quorvel)
#   QV_NET_ID          run id of the bed (default: this shell's pid)
#   QV_NET_KEEP_LOGS   keep the peers' logs in ${TMPDIR:-/tmp}/quorvel-net-<id>
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
net_tests=${QUORVEL_NET_TESTS:-$root/build-asan/quorvel_net_tests}
export QUORVEL_BIN=${QUORVEL_BIN:-$root/build/quorvel}
export QV_NET_ID=${QV_NET_ID:-$$}
e2e_dir=$root/tests/e2e
specs_dir=$e2e_dir/specs-net

net_tests_limit_s=240  # one run of the binary
e2e_limit_s=600        # the whole node run
kill_grace_s=5
# Suites that send no ICMP (DNS, HTTP, Wake-on-LAN, SNMP, names, traffic):
# the socket kind changes nothing for them, so they run in the first pass
# only. A suite not named here runs in both.
icmp_free_suites="OneShotLanTest.*:SnmpLanTest.*:NamesLanTest.*:TrafficLanTest.*"  # a gtest filter

[ "$(id -u)" -eq 0 ] || { echo "run.sh: needs root (network namespaces)" >&2; exit 1; }
[ -x "$net_tests" ] || { echo "run.sh: missing $net_tests: build the quorvel_net_tests target" >&2; exit 1; }

bed() { bash "$here/testbed.sh" "$@"; }

passed=0
failed=0
part() {  # part NAME CMD...: runs one part, counts its outcome
    local name=$1; shift
    local start=$SECONDS
    if "$@"; then
        echo "# net: $name passed ($((SECONDS - start)) s)"
        passed=$((passed + 1))
    else
        echo "# net: $name FAILED ($((SECONDS - start)) s)"
        failed=$((failed + 1))
    fi
}

started=$SECONDS
trap 'bed down' EXIT
trap 'exit 130' INT TERM
bed up || exit 1

for mode in datagram raw; do
    filter='*'
    [ "$mode" = raw ] && filter="-$icmp_free_suites"
    bed icmp-mode "$mode" || exit 1
    part "network tests, $mode ICMP" \
        timeout -k "$kill_grace_s" "$net_tests_limit_s" \
        env QV_ICMP_MODE="$mode" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        bash "$here/testbed.sh" exec scanner "$net_tests" --gtest_brief=1 --gtest_filter="$filter"
done
bed icmp-mode datagram || exit 1

if compgen -G "$specs_dir/*.test.js" >/dev/null; then
    if [ ! -x "$QUORVEL_BIN" ]; then
        echo "run.sh: missing $QUORVEL_BIN: run make build first" >&2
        failed=$((failed + 1))
    else
        # No GPU under Xvfb: software rendering without DMA-BUF buffers.
        part "end-to-end scans" \
            timeout -k "$kill_grace_s" "$e2e_limit_s" \
            bash "$here/testbed.sh" exec scanner \
            env -C "$e2e_dir" WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 \
            dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
            node --test --test-concurrency=1 --test-timeout=60000 specs-net/
    fi
fi

[ "$failed" -eq 0 ] || bed logs
echo "# net: done in $((SECONDS - started)) s"
echo "net: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
