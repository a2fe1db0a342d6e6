#!/usr/bin/env bash
# The Wine test runner's own check: run-gtest.sh passes a complete, passing run
# of a test program and fails one whose test fails, one that ends early with
# status 0 and one that crashes, whatever status Wine returns.
#
# Usage: run-gtest-test.sh RUNNER_PROBE.exe
# Needs WINEPREFIX and the rest of the Wine environment (ctest sets them).
set -euo pipefail
probe=$1
run_gtest=$(dirname "$0")/run-gtest.sh
failures=0
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrovan-runner-check.XXXXXXXX")
trap 'rm -rf -- "$work"' EXIT

for case in pass:0 fail:1 exit:1 crash:1; do
    mode=${case%%:*}
    want=${case#*:}
    status=0
    KESTROVAN_RUNNER_PROBE=$mode "$run_gtest" "$probe" >"$work/$mode.log" 2>&1 || status=$?
    got=$([ $status -eq 0 ] && echo 0 || echo 1)
    if [ "$got" = "$want" ]; then
        printf 'ok: %s: run-gtest.sh %s\n' "$mode" "$([ "$want" = 0 ] && echo passed || echo failed)"
    else
        printf 'FAIL: %s: run-gtest.sh exited with %d:\n' "$mode" $status
        cat "$work/$mode.log"
        failures=$((failures + 1))
    fi
done

# The case that matters most: the program leaves early with status 0, which
# a runner that trusts the exit status would take for a pass.
status=0
KESTROVAN_RUNNER_PROBE=exit wine "$probe" >/dev/null 2>&1 || status=$?
if [ $status -eq 0 ]; then
    printf 'ok: exit: Wine reports status 0 for the early exit, and run-gtest.sh fails it\n'
else
    printf 'FAIL: exit: the probe should leave with status 0, got %d\n' $status
    failures=$((failures + 1))
fi
[ $failures -eq 0 ]
