#!/usr/bin/env bash
# Runs Pester test files in one pwsh process (run-pester.ps1) and passes only
# when that process returns having written its marker: it writes it after
# Invoke-Pester returns, and only when Pester's own result has passed tests
# and nothing failed, skipped, inconclusive or not run, and no failed block
# or file. pwsh's exit status alone is not enough: a test that ends the
# process with [Environment]::Exit(0), and PowerShell for Windows under Wine
# without a terminal, exit with status 0 having run nothing to its end.
#
# Usage: run-pester.sh PWSH PESTER_PSD1 WORKDIR [--exclude PATH]... TESTPATH...
#   PWSH is pwsh, or wine/pwsh-win.sh. TESTPATH is a test file (any name) or
#   a directory; Pester finds the *.Tests.ps1 files in it and in its
#   subdirectories, less those under an --exclude directory (or that file).
#   WORKDIR holds the marker; it is made if missing. The marker's first line
#   is the number of tests passed, then one line for each file that ran.
set -euo pipefail

if [ $# -lt 4 ]; then
    echo "usage: $0 PWSH PESTER_PSD1 WORKDIR [--exclude PATH]... TESTPATH..." >&2
    exit 2
fi
pwsh=$1
pester=$(realpath -e "$2")
work=$3
shift 3
runner=$(cd "$(dirname "$0")" && pwd)/run-pester.ps1

excludes=()
while [ $# -gt 0 ] && [ "$1" = --exclude ]; do
    [ $# -ge 2 ] || { echo "run-pester: --exclude needs a path" >&2; exit 2; }
    excludes+=("$2")
    shift 2
done
[ $# -gt 0 ] || { echo "usage: $0 PWSH PESTER_PSD1 WORKDIR [--exclude PATH]... TESTPATH..." >&2; exit 2; }

testpaths="$*"
fail() {
    printf 'run-pester: FAILED: %s: %s\n' "$testpaths" "$*" >&2
    exit 1
}

# Absolute paths for pwsh, which may be pwsh-win.sh (it maps absolute Unix
# paths to C:\unix\...); a path that is missing fails here, not as an empty
# run.
paths=()
for path in "$@"; do
    [ -e "$path" ] || fail "no such test file or directory: $path"
    paths+=("$(realpath -e "$path")")
done
exclude_args=()
for path in "${excludes[@]}"; do
    [ -e "$path" ] || fail "no such file or directory to exclude: $path"
    exclude_args+=(--exclude "$(realpath -e "$path")")
done

# A crash must not leave a core file wherever ctest runs.
ulimit -c 0
mkdir -p "$work"
marker=$(cd "$work" && pwd)/passed
rm -f -- "$marker"
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 POWERSHELL_TELEMETRY_OPTOUT=1 POWERSHELL_UPDATECHECK=Off
status=0
"$pwsh" -NoProfile -NonInteractive -File "$runner" -Pester "$pester" -Marker "$marker" \
    "${exclude_args[@]}" "${paths[@]}" </dev/null || status=$?
[ $status -eq 0 ] || fail "pwsh exited with status $status"
[ -f "$marker" ] || fail "pwsh exited with status 0 but wrote no marker: the run ended before Invoke-Pester returned, or never started"
printf 'run-pester: all %s tests ran and passed (%s)\n' "$(head -n 1 "$marker" | tr -d '\r\n')" "$testpaths"
