# shellcheck shell=bash
# Sourced by the runners that split specs over two processes side by side.
#
# spec_half HALF NAMES SPEC...: prints those of SPEC... that belong to HALF
# (1 or 2). The second half is the specs whose names without ".test.js" are
# in NAMES (separated by spaces), the first half every other one, so a new
# spec always runs somewhere.
spec_half() {
    local half=$1 names=$2 spec name
    shift 2
    for spec in "$@"; do
        [ -e "$spec" ] || continue
        name=${spec##*/}
        name=${name%.test.js}
        if [[ " $names " == *" $name "* ]]; then
            [ "$half" -ne 2 ] || echo "$spec"
        else
            [ "$half" -ne 1 ] || echo "$spec"
        fi
    done
}
