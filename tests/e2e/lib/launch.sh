#!/usr/bin/env bash
# The browser binary WebKitWebDriver starts: runs the program and writes its
# exit status where the test can read it. SIGTERM (the driver ending the
# session) is passed on.
# The program's standard error also goes to QUORVEL_E2E_STDERR_FILE when set.
if [ -n "${QUORVEL_E2E_STDERR_FILE:-}" ]; then
    "$QUORVEL_BIN" "$@" 2>>"$QUORVEL_E2E_STDERR_FILE" &
else
    "$QUORVEL_BIN" "$@" &
fi
child=$!
trap 'kill -TERM "$child" 2>/dev/null' TERM INT
wait "$child"
status=$?
# wait returns early when a trapped signal arrives; collect the real status.
while kill -0 "$child" 2>/dev/null; do wait "$child"; status=$?; done
[ -n "${QUORVEL_E2E_STATUS_FILE:-}" ] && echo "$status" > "$QUORVEL_E2E_STATUS_FILE"
exit "$status"
