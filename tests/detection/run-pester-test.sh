#!/usr/bin/env bash
# The Pester test runner's own check: run-pester.sh passes a complete,
# passing run of the probe (runner-probe/Probe.ps1) and fails every other case, each
# for its own reason: a failed assertion, a file that does not parse, an
# early exit with status 0, a crash, a skipped or inconclusive test, two
# tests with one name, discovery that throws, an AfterAll that throws, a test
# that only the run or only discovery finds, a directory with no *.Tests.ps1
# file, an early exit where an earlier run's passing result file lies, and
# a result file cut short.
# No case may leave a colour escape in the output.
#
# Usage: run-pester-test.sh PWSH PESTER_PSD1 WORKDIR
#   Each case works in WORKDIR/CASE, which it empties first.
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 PWSH PESTER_PSD1 WORKDIR" >&2
    exit 2
fi
# Absolute, as each case runs run-pester.sh elsewhere; links are kept, as a
# .NET tool's launcher finds its files beside the name it was started by.
absolute() { case $1 in /*) printf '%s' "$1" ;; *) printf '%s/%s' "$PWD" "$1" ;; esac; }
pwsh=$(absolute "$1")
pester=$(absolute "$2")
work=$3
here=$(cd "$(dirname "$0")" && pwd)
run_pester=$here/run-pester.sh
probes=$here/runner-probe
mkdir -p "$work"

export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 POWERSHELL_TELEMETRY_OPTOUT=1 POWERSHELL_UPDATECHECK=Off
# The crash case must not leave a core file wherever ctest runs.
ulimit -c 0

failures=0
fail() {
    printf 'FAIL: %s\n' "$*"
    failures=$((failures + 1))
}

# case | probe mode | files or directory under runner-probe/ | "pass", or
# what run-pester.sh must say about it (only the runner's own messages say
# these, not Pester's output, which run-pester.sh shows as well)
cases='
pass         | pass         | Probe.ps1                | pass
fail         | fail         | Probe.ps1                | Runner probe.second ends as the mode says: Failed
unparsable   | pass         | Probe.ps1 Unparsable.ps1 | discovery failed in PROBES/Unparsable.ps1: line
exit         | exit         | Probe.ps1                | no result file: the run ended before Pester wrote it
crash        | crash        | Probe.ps1                | no result file: the run ended before Pester wrote it
skip         | skip         | Probe.ps1                | Runner probe.second ends as the mode says: Skipped
inconclusive | inconclusive | Probe.ps1                | Runner probe.second ends as the mode says: Inconclusive
duplicate    | duplicate    | Probe.ps1                | Runner probe.first (2 tests)
throw        | throw        | Probe.ps1                | discovery failed in PROBES/Probe.ps1: the probe throws during discovery
afterall     | afterall     | Probe.ps1                | the result file counts 1 failed blocks or files
extra        | extra        | Probe.ps1                | the result file holds tests that discovery did not find
missing      | missing      | Probe.ps1                | these discovered tests are not in the result file
no-test-file | pass         | .                        | no *.Tests.ps1 file in PROBES/.
'

trim() { sed 's/^ *//; s/ *$//' <<<"$1"; }

while IFS='|' read -r name mode paths want; do
    name=$(trim "$name")
    [ -n "$name" ] || continue
    mode=$(trim "$mode")
    want=$(trim "$want")
    want=${want//PROBES/$probes}
    args=()
    for path in $paths; do args+=("$probes/$path"); done

    case_dir=$work/$name
    rm -rf -- "$case_dir"
    mkdir -p "$case_dir/state"
    log=$case_dir/output.log
    status=0
    KESTROVAN_PESTER_PROBE=$mode KESTROVAN_PESTER_PROBE_STATE=$case_dir/state \
        "$run_pester" "$pwsh" "$pester" "$case_dir/run" "${args[@]}" >"$log" 2>&1 || status=$?

    if grep -q $'\e' "$log"; then
        fail "$name: the output holds colour escapes"
        cat "$log"
    elif [ "$want" = pass ]; then
        # A pass says so on one line, and nothing else.
        if [ $status -eq 0 ] && [ "$(wc -l <"$log")" -eq 1 ] &&
            grep -Eq '^run-pester: all [0-9]+ discovered tests ran and passed' "$log"; then
            printf 'ok: %s: run-pester.sh passed, on one line\n' "$name"
        else
            fail "$name: run-pester.sh should pass on one line; it exited with $status:"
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

# A result file cut short, as a run killed while Pester writes it leaves it,
# is no result: the check step alone, on a copy of the passing run's files.
earlier=$work/pass/run
truncated=$work/truncated
rm -rf -- "$truncated"
if [ ! -f "$earlier/Discovered.txt" ] || [ ! -f "$earlier/Result.xml" ]; then
    fail "truncated: the pass case left no files to cut short"
else
    mkdir -p "$truncated"
    cp "$earlier/Discovered.txt" "$truncated/"
    head -c "$(($(wc -c <"$earlier/Result.xml") / 2))" "$earlier/Result.xml" >"$truncated/Result.xml"
    status=0
    "$pwsh" -NoProfile -NonInteractive -File "$here/run-pester-steps.ps1" -Step check -WorkDir "$truncated" \
        </dev/null >"$truncated/output.log" 2>&1 || status=$?
    if [ $status -ne 0 ] && grep -Fq 'the result file is incomplete or not XML' "$truncated/output.log"; then
        printf 'ok: truncated: the check fails a result file cut short\n'
    else
        fail "truncated: the check should fail a result file cut short; status $status:"
        cat "$truncated/output.log"
    fi
fi

# The files of an earlier passing run in the same WORKDIR, as ctest leaves
# them from one run to the next, must not vouch for a run that ends early.
if [ ! -f "$earlier/Result.xml" ]; then
    fail "stale: the pass case left no result file to reuse"
else
    status=0
    KESTROVAN_PESTER_PROBE=exit "$run_pester" "$pwsh" "$pester" "$earlier" "$probes/Probe.ps1" >"$work/stale.log" 2>&1 || status=$?
    if [ $status -ne 0 ] && grep -Fq 'no result file: the run ended before Pester wrote it' "$work/stale.log"; then
        printf 'ok: stale: an early exit after a passing run in the same directory fails\n'
    else
        fail "stale: an early exit after a passing run in the same directory should fail for want of a result file; status $status:"
        cat "$work/stale.log"
    fi
fi

# The case that matters most: plain pwsh and Pester, even with Pester's own
# Run.Exit, report status 0 for a run that a test ended early, which a
# runner that trusts the exit status would take for a pass.
status=0
KESTROVAN_PESTER_PROBE=exit KESTROVAN_PESTER_MODULE=$pester KESTROVAN_PESTER_PROBE_FILE=$probes/Probe.ps1 \
    "$pwsh" -NoProfile -NonInteractive -Command '
        $PSStyle.OutputRendering = "PlainText"
        Import-Module $env:KESTROVAN_PESTER_MODULE
        $configuration = New-PesterConfiguration
        $configuration.Run.Path = $env:KESTROVAN_PESTER_PROBE_FILE
        $configuration.Run.Exit = $true
        $configuration.Output.RenderMode = "Plaintext"
        Invoke-Pester -Configuration $configuration' </dev/null >"$work/plain-exit.log" 2>&1 || status=$?
if [ $status -ne 0 ]; then
    fail "exit: plain pwsh and Pester should report status 0 for the early exit, got $status:"
    cat "$work/plain-exit.log"
elif grep -q '^Tests completed' "$work/plain-exit.log"; then
    fail "exit: the probe should end the run before Pester's summary:"
    cat "$work/plain-exit.log"
else
    printf 'ok: exit: plain pwsh and Pester report status 0 for the early exit, and run-pester.sh fails it\n'
fi
[ $failures -eq 0 ]
