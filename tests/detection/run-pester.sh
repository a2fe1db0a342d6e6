#!/usr/bin/env bash
# Runs Pester test files with PowerShell 7 and passes only when every test
# that they hold ran to its end and passed.
#
# The exit status of a Pester run cannot be trusted on its own: when a test,
# or code that it calls, ends the process with [Environment]::Exit(0), pwsh
# leaves with status 0 and no later test runs; and a crash leaves no word on
# which tests ran. So the outcome comes from three pwsh
# processes (run-pester-steps.ps1), each started fresh:
#   1. discovery lists every test by full name without running any, and
#      fails on a file that does not parse or whose discovery throws, on no
#      test at all, and on two tests with one full name;
#   2. the run writes Pester's result file after its last test, and must
#      exit with status 0;
#   3. a check that the run cannot influence reads the result file: it must
#      exist, be complete XML, and list every discovered test exactly once as
#      passed (not failed, skipped or inconclusive) and nothing else.
# A step that exits with status 0 having run nothing leaves no list of tests
# or no count of them, and fails too.
#
# Usage: run-pester.sh PWSH PESTER_PSD1 WORKDIR TESTPATH...
#   TESTPATH is a test file (any name: Pester takes an explicit path as it
#   is) or a directory, whose *.Tests.ps1 files are taken, not those of its
#   subdirectories. WORKDIR receives the list of files (Files.txt), the list
#   of discovered tests (Discovered.txt), the result file (Result.xml) and
#   each step's output; it is created if missing, and only those files in it
#   are replaced.
set -euo pipefail

if [ $# -lt 4 ]; then
    echo "usage: $0 PWSH PESTER_PSD1 WORKDIR TESTPATH..." >&2
    exit 2
fi
pwsh=$1
pester=$2
work=$3
shift 3
steps=$(cd "$(dirname "$0")" && pwd)/run-pester-steps.ps1

export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 POWERSHELL_TELEMETRY_OPTOUT=1 POWERSHELL_UPDATECHECK=Off

testpaths="$*"
fail() {
    printf 'run-pester: FAILED: %s: %s\n' "$testpaths" "$*" >&2
    exit 1
}

[ -x "$pwsh" ] || fail "no PowerShell at $pwsh"
[ -f "$pester" ] || fail "no Pester module at $pester"
# Import-Module takes a relative path without ./ for a module name.
case $pester in /*) ;; *) pester=$PWD/$pester ;; esac
mkdir -p "$work"
work=$(cd "$work" && pwd)
rm -f "$work"/{Files.txt,Discovered.txt,Result.xml,Discover.log,Discover.err,Run.log,Check.out,Check.err}

# Full paths, each file once, in a fixed order: Pester names each file's
# tests by its full path, and the check compares those names.
files=()
for path in "$@"; do
    if [ -d "$path" ]; then
        mapfile -t found < <(find "$path" -mindepth 1 -maxdepth 1 -type f -name '*.Tests.ps1' -exec realpath -e {} +)
        [ ${#found[@]} -gt 0 ] || fail "no *.Tests.ps1 file in $path"
        files+=("${found[@]}")
    elif [ -f "$path" ]; then
        files+=("$(realpath -e "$path")")
    else
        fail "no such test file or directory: $path"
    fi
done
printf '%s\n' "${files[@]}" | LC_ALL=C sort -u >"$work/Files.txt"

# Only discovery and the run load Pester; the check reads files.
step() {
    "$pwsh" -NoProfile -NonInteractive -File "$steps" -WorkDir "$work" -Step "$@" </dev/null
}

# Pester's output of a failed step. A crash can add a stack of hundreds of
# lines: the start (which tests ran, and how the first failed) and the end
# (where it stopped) are shown, the whole log stays in WORKDIR.
show_log() {
    local lines
    lines=$(wc -l <"$1")
    printf -- '--- %s:\n' "$1" >&2
    if [ "$lines" -le 200 ]; then
        cat "$1" >&2
    else
        head -n 120 "$1" >&2
        printf -- '... %d lines left out ...\n' $((lines - 180)) >&2
        tail -n 60 "$1" >&2
    fi
    printf -- '---\n' >&2
}

# Discovery: on failure, Pester's own account (a parse error's position, the
# stack of what threw) and then the reason.
status=0
step discover -Pester "$pester" >"$work/Discover.log" 2>"$work/Discover.err" || status=$?
if [ $status -ne 0 ]; then
    show_log "$work/Discover.log"
    cat "$work/Discover.err" >&2
    fail "discovery failed (status $status)"
fi
# A pwsh that exits with status 0 having run nothing (PowerShell for Windows
# under Wine does so without a terminal) leaves no list: that is no pass.
[ -s "$work/Discovered.txt" ] || fail "discovery exited with status 0 but wrote no list of tests: it did not run"
discovered=$(wc -l <"$work/Discovered.txt")

status=0
step run -Pester "$pester" >"$work/Run.log" 2>&1 || status=$?

# The check reads only what discovery and the run left behind: the list of
# tests and the result file.
check=0
step check >"$work/Check.out" 2>"$work/Check.err" || check=$?
if [ $check -ne 0 ] || [ $status -ne 0 ]; then
    show_log "$work/Run.log"
    cat "$work/Check.err" >&2
    [ $check -eq 0 ] || fail "the result file does not show every discovered test as run and passed (run status $status)"
    fail "every discovered test passed, but the run exited with status $status"
fi
# The check says how many tests it found run and passed; a check that did
# not run says nothing.
checked=$(tr -d '\r\n' <"$work/Check.out")
[ "$checked" = "$discovered" ] ||
    fail "the check exited with status 0 but counted '$checked' tests run and passed, not the $discovered discovered: it did not run"
printf 'run-pester: all %d discovered tests ran and passed (%s)\n' "$checked" "$testpaths"
