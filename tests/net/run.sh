#!/usr/bin/env bash
# Runs every test that needs the test LAN, in several beds side by side (the
# beds share nothing, so each part has a LAN of its own):
#   bed 1  the network test binary's ICMP suites with datagram ICMP, then
#          again with raw ICMP
#   bed 2  the suites that send no ICMP at all, once
#   bed 3, bed 4  the end-to-end scan specs (the real program under Xvfb, its
#          own session bus, WebKit's WebDriver, all inside the scanner), split
#          in two halves
# Each bed's output goes to its own log, printed in bed order once all are
# done; the beds are torn down whatever happens. Exits non-zero when any
# part failed.
#
#   QUORVEL_NET_TESTS  the test binary (default build-asan/quorvel_net_tests)
#   QUORVEL_BIN        the program (default build/quorvel)
#   QV_NET_ID          run id (default: this shell's pid); bed N is <id>_N
#   QV_NET_KEEP_LOGS   keep the peers' logs in ${TMPDIR:-/tmp}/quorvel-net-<id>_N
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
net_tests=${QUORVEL_NET_TESTS:-$root/build-asan/quorvel_net_tests}
export QUORVEL_BIN=${QUORVEL_BIN:-$root/build/quorvel}
run_id=${QV_NET_ID:-$$}
e2e_dir=$root/tests/e2e
# shellcheck source-path=SCRIPTDIR source=../e2e/lib/halves.sh
source "$e2e_dir/lib/halves.sh"

net_tests_limit_s=240  # one run of the binary
e2e_limit_s=600        # one node run
kill_grace_s=5
# Suites that send no ICMP (DNS, HTTP, Wake-on-LAN, SNMP, names, traffic,
# port scan): the socket kind changes nothing for them, so they run once. A
# suite not named here runs with each kind.
icmp_free_suites="OneShotLanTest.*:SnmpLanTest.*:NamesLanTest.*:TrafficLanTest.*:PortScanLanTest.*"  # a gtest filter
# The scan specs of the second end-to-end half (together about as long as
# the rest); a spec not named here runs in the first.
e2e_second_half="snmp traceroute scan traffic"
# Each node run's virtual X server looks for a free display from its own
# number on, so two runs starting at once never pick the same one.
e2e_first_display=(0 0 0 110 130)

[ "$(id -u)" -eq 0 ] || { echo "run.sh: needs root (network namespaces)" >&2; exit 1; }
[ -x "$net_tests" ] || { echo "run.sh: missing $net_tests: build the quorvel_net_tests target" >&2; exit 1; }
[[ $run_id =~ ^[A-Za-z0-9_]{1,18}$ ]] || { echo "run.sh: QV_NET_ID must be 1 to 18 letters, digits or _" >&2; exit 1; }

beds=(1 2 3 4)
bed_id() { echo "${run_id}_$1"; }
in_bed() { local n=$1; shift; QV_NET_ID=$(bed_id "$n") bash "$here/testbed.sh" "$@"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-net-run.XXXXXX") || exit 1

# part BED NAME CMD...: runs one part, prints and records its outcome.
part() {
    local n=$1 name=$2; shift 2
    local start=$SECONDS
    if "$@"; then
        echo "# net: $name passed ($((SECONDS - start)) s)"
        echo "passed" >>"$work/outcomes.$n"
    else
        echo "# net: $name FAILED ($((SECONDS - start)) s)"
        echo "failed" >>"$work/outcomes.$n"
    fi
}

# net_tests_in BED MODE FILTER: the test binary in the bed's scanner.
net_tests_in() {
    local n=$1 mode=$2 filter=$3
    in_bed "$n" icmp-mode "$mode" || return 1
    timeout -k "$kill_grace_s" "$net_tests_limit_s" \
        env QV_NET_ID="$(bed_id "$n")" QV_ICMP_MODE="$mode" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        bash "$here/testbed.sh" exec scanner "$net_tests" --gtest_brief=1 --gtest_filter="$filter"
}

# e2e_in BED SPEC...: the given scan specs in the bed's scanner.
e2e_in() {
    local n=$1; shift
    [ -x "$QUORVEL_BIN" ] || { echo "run.sh: missing $QUORVEL_BIN: run make build first" >&2; return 1; }
    in_bed "$n" icmp-mode datagram || return 1
    # No GPU under Xvfb: software rendering without DMA-BUF buffers.
    timeout -k "$kill_grace_s" "$e2e_limit_s" \
        env QV_NET_ID="$(bed_id "$n")" bash "$here/testbed.sh" exec scanner \
        env -C "$e2e_dir" LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1 \
        dbus-run-session -- xvfb-run -a -n "${e2e_first_display[$n]}" -s "-screen 0 1920x1080x24 -nolisten tcp" \
        node --test --test-concurrency=1 --test-timeout=60000 "$@"
}

# What bed N runs once it is up.
bed_parts() {
    local n=$1 specs
    case $n in
        1) part 1 "network tests, datagram ICMP" net_tests_in 1 datagram "-$icmp_free_suites"
           part 1 "network tests, raw ICMP" net_tests_in 1 raw "-$icmp_free_suites" ;;
        2) part 2 "network tests without ICMP" net_tests_in 2 datagram "$icmp_free_suites" ;;
        3|4)
            mapfile -t specs < <(cd "$e2e_dir" && spec_half $((n - 2)) "$e2e_second_half" specs-net/*.test.js)
            [ "${#specs[@]}" -eq 0 ] || part "$n" "end-to-end scans ($((n - 2))/2)" e2e_in "$n" "${specs[@]}" ;;
    esac
}

# One bed from up to down; its output goes to its log.
run_bed() {
    local n=$1
    if ! in_bed "$n" up; then
        echo "# net: bed $n did not come up"
        echo "failed" >>"$work/outcomes.$n"
        echo "done" >"$work/done.$n"
        in_bed "$n" down
        return
    fi
    bed_parts "$n"
    echo "done" >"$work/done.$n"
    grep -q failed "$work/outcomes.$n" 2>/dev/null && in_bed "$n" logs
    in_bed "$n" down
}

jobs_started=()
stop_beds() {
    local pid n
    for pid in "${jobs_started[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    wait
    for n in "${beds[@]}"; do in_bed "$n" down; done
    rm -rf "$work"
}
trap stop_beds EXIT
trap 'exit 130' INT TERM

started=$SECONDS
for n in "${beds[@]}"; do
    run_bed "$n" >"$work/bed.$n.log" 2>&1 &
    jobs_started+=("$!")
done
wait
jobs_started=()

# count OUTCOME BED: how many of the bed's parts had that outcome.
count() {
    local n
    n=$(grep -c "^$1\$" "$work/outcomes.$2" 2>/dev/null)
    echo "${n:-0}"
}

passed=0
failed=0
for n in "${beds[@]}"; do
    echo "# ---------------------------------------------------------------- net bed $n"
    cat "$work/bed.$n.log"
    passed=$((passed + $(count passed "$n")))
    failed=$((failed + $(count failed "$n")))
    # A bed that ended before its parts were done failed, whatever it printed.
    [ -e "$work/done.$n" ] || { echo "# net: bed $n ended early"; failed=$((failed + 1)); }
done
grep -h '^# net: ' "$work"/bed.*.log
echo "# net: done in $((SECONDS - started)) s"
echo "net: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
