#!/usr/bin/env bash
# `make test`: builds both presets side by side and runs the four stages
# side by side, each as soon as the builds it needs are done (they share
# nothing: the unit tests in build-asan/, the front end's tests in ui/, the
# plain-window end-to-end specs on their own virtual display, the LAN tests
# in beds of their own), each to its own log. The
# logs are printed in stage order once all are done, then a summary with
# each stage's time and, as the last line, "N passed, N failed": the sum of
# the runners' own closing counts (tests for ctest, vitest and node; parts
# for the LAN run), a stage that failed without counting a failure adding
# one. Exits non-zero when any build or stage failed.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

stages=(unit ui e2e net)
builds=(ci asan)
# The builds each stage needs (ci builds the front end that vitest shares
# ui/ with, so the front end's tests wait for it too).
declare -A stage_needs=([unit]=asan [ui]=ci [e2e]=ci [net]="ci asan")
build_limit_s=3600
poll_s=1
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-test.XXXXXX") || exit 1
pids=()
stop() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    wait
    rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT TERM

stage_unit() { ctest --preset asan -j 8; }
stage_ui() { cd ui && npm test; }
stage_e2e() { bash tests/e2e/run.sh; }
stage_net() { $sudo bash tests/net/run.sh; }
build_ci() { cmake --preset ci && cmake --build --preset ci; }
build_asan() { cmake --preset asan && cmake --build --preset asan; }

# run KIND NAME: runs build_NAME or stage_NAME in the background, output to
# its log, its exit status and seconds to files beside it.
run() {
    local kind=$1 name=$2
    (
        start=$SECONDS
        "${kind}_$name" >"$work/$name.log" 2>&1
        echo $? >"$work/$name.rc"
        echo $((SECONDS - start)) >"$work/$name.s"
    ) &
    pids+=("$!")
}

# show NAME [HEADING]: prints the log of one build or stage under a heading.
show() {
    echo "# ================================================================ ${2:-$1}"
    cat "$work/$1.log"
}
status() { cat "$work/$1.rc" 2>/dev/null || echo 1; }
seconds() { cat "$work/$1.s" 2>/dev/null || echo "?"; }

# counts NAME: "passed failed" from the closing line of the stage's runner
# (colour codes removed), empty when it printed none.
counts() {
    local log=$work/$1.log line
    case $1 in
        unit)  # "98% tests passed, 5 tests failed out of 250"
            line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
            [ -n "$line" ] || return 0
            local failed total
            failed=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
            total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
            echo "$((total - failed)) $failed" ;;
        ui)  # "Tests  2 failed | 121 passed (123)"
            line=$(sed -E 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^ *Tests +' | tail -n 1)
            [ -n "$line" ] || return 0
            echo "$(grep -oE '[0-9]+ passed' <<<"$line" | grep -oE '[0-9]+' || echo 0)" \
                "$(grep -oE '[0-9]+ failed' <<<"$line" | grep -oE '[0-9]+' || echo 0)" ;;
        e2e)  # "# pass N" and "# fail N" of each node process
            grep -q '^# pass ' "$log" || return 0
            echo "$(awk '/^# pass [0-9]+$/ { n += $3 } END { print n + 0 }' "$log")" \
                "$(awk '/^# fail [0-9]+$/ { n += $3 } END { print n + 0 }' "$log")" ;;
        net)  # "net: N passed, N failed"
            line=$(grep -E '^net: [0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1)
            [ -n "$line" ] || return 0
            sed -E 's/^net: ([0-9]+) passed, ([0-9]+) failed$/\1 \2/' <<<"$line" ;;
    esac
}

started=$SECONDS
for name in "${builds[@]}"; do run build "$name"; done
# Each stage starts once the builds it needs are done (their status files
# are there), polled at most until build_limit_s.
pending=("${stages[@]}")
deadline=$((SECONDS + build_limit_s))
while :; do
    # Read before the stages are looked at, so no build ends unseen.
    all_built=yes
    for name in "${builds[@]}"; do [ -e "$work/$name.s" ] || all_built=no; done
    waiting=()
    for stage in "${pending[@]}"; do
        ready=yes
        ok=yes
        for need in ${stage_needs[$stage]}; do
            [ -e "$work/$need.s" ] || ready=no
            [ "$(status "$need")" -eq 0 ] || ok=no
        done
        if [ "$ready" = no ]; then
            waiting+=("$stage")
        elif [ "$ok" = yes ]; then
            run stage "$stage"
        fi
    done
    pending=("${waiting[@]}")
    [ "$all_built" = no ] || break
    if [ "$SECONDS" -ge "$deadline" ]; then
        echo "# the builds took longer than $build_limit_s s"
        echo "0 passed, 1 failed"
        exit 1
    fi
    sleep "$poll_s"
done
build_failed=0
for name in "${builds[@]}"; do [ "$(status "$name")" -eq 0 ] || build_failed=$((build_failed + 1)); done
built=$SECONDS
wait
pids=()

for name in "${builds[@]}"; do show "$name" "build $name"; done
passed=0
failed=$build_failed
summary=()
for name in "${builds[@]}"; do
    verdict=passed
    [ "$(status "$name")" -eq 0 ] || verdict=FAILED
    summary+=("# build $name: $verdict ($(seconds "$name") s)")
done
for name in "${stages[@]}"; do
    if [ ! -e "$work/$name.log" ]; then
        summary+=("# $name: not run, a build it needs failed")
        continue
    fi
    show "$name"
    rc=$(status "$name")
    read -r p f <<<"$(counts "$name")"
    p=${p:-0}
    f=${f:-0}
    [ "$rc" -eq 0 ] || [ "$f" -gt 0 ] || f=1
    [ "$rc" -ne 0 ] || [ "$f" -eq 0 ] || rc=1
    passed=$((passed + p))
    failed=$((failed + f))
    verdict=passed
    [ "$rc" -eq 0 ] || verdict=FAILED
    summary+=("# $name: $verdict, $p passed, $f failed ($(seconds "$name") s)")
done
echo "# ================================================================ summary"
echo "# builds done after $((built - started)) s"
printf '%s\n' "${summary[@]}"
echo "# all: $((SECONDS - started)) s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
