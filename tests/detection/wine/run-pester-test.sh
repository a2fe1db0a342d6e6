#!/usr/bin/env bash
# Checks the runner of the Wine PowerShell tests: run-pester.sh over PowerShell for
# Windows under Wine (pwsh-win.sh) passes a complete, passing run of the
# probe (../runner-probe/Probe.ps1) and fails each way a run under Wine can
# end without proving anything:
#   exit     a test ends the process with status 0
#   crash    the .NET runtime brings the process down (FailFast)
#   silent   pwsh.exe without a terminal on standard input, which exits with
#            status 0 having run nothing and printed nothing
# Usage: run-pester-test.sh PESTER_PSD1 WORKDIR   (WINEPREFIX: a prefix made by
# make-prefix.sh)
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 PESTER_PSD1 WORKDIR" >&2
    exit 2
fi
pester=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
run_pester=$here/../run-pester.sh
probe=$here/../runner-probe/Probe.ps1
mkdir -p "$work"
ulimit -c 0

failures=0
fail() {
    printf 'FAIL: %s\n' "$*"
    failures=$((failures + 1))
}

# case | probe mode | terminal (1 or 0) | "pass", or what run-pester.sh must say
cases='
pass   | pass  | 1 | pass
exit   | exit  | 1 | no result file: the run ended before Pester wrote it
crash  | crash | 1 | no result file: the run ended before Pester wrote it
silent | pass  | 0 | discovery exited with status 0 but wrote no list of tests: it did not run
'
trim() { sed 's/^ *//; s/ *$//' <<<"$1"; }

while IFS='|' read -r name mode terminal want; do
    name=$(trim "$name")
    [ -n "$name" ] || continue
    mode=$(trim "$mode")
    terminal=$(trim "$terminal")
    want=$(trim "$want")
    case_dir=$work/$name
    rm -rf -- "$case_dir"
    log=$work/$name.log
    status=0
    KESTROVAN_PESTER_PROBE=$mode KESTROVAN_PWSH_WIN_TERMINAL=$terminal \
        "$run_pester" "$here/pwsh-win.sh" "$pester" "$case_dir" "$probe" >"$log" 2>&1 || status=$?
    if [ "$want" = pass ]; then
        if [ $status -eq 0 ] && grep -Eq '^run-pester: all [1-9][0-9]* discovered tests ran and passed' "$log"; then
            printf 'ok: %s: run-pester.sh passed\n' "$name"
        else
            fail "$name: run-pester.sh should pass; it exited with $status:"
            cat "$log"
        fi
    elif [ $status -eq 0 ]; then
        fail "$name: run-pester.sh passed:"
        cat "$log"
    elif ! grep -Fq -- "$want" "$log"; then
        fail "$name: run-pester.sh failed (status $status), but does not say: $want"
        cat "$log"
    else
        printf 'ok: %s: run-pester.sh failed: %s\n' "$name" "$want"
    fi
done <<<"$cases"

# The trap itself, on the detection script: without a terminal, pwsh.exe
# exits with status 0 and prints nothing, which is what "left" looks like
# to an engine. The Wine tests therefore run the script with -Verbose,
# where every outcome prints something.
status=0
output=$(KESTROVAN_PWSH_WIN_TERMINAL=0 "$here/pwsh-win.sh" -NoProfile -NonInteractive -File \
    "$here/../../../deploy/Test-KestrovanRemoved.ps1" -Verbose 2>&1) || status=$?
if [ $status -eq 0 ] && [ -z "$output" ]; then
    printf 'ok: silent: without a terminal the script exits with status 0 and prints nothing, as "left" would\n'
else
    fail "silent: without a terminal the script should exit with status 0 and print nothing (status $status): $output"
fi
[ $failures -eq 0 ]
