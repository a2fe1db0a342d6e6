#!/usr/bin/env bash
# Runs Pester test files in one pwsh process (run-pester.ps1) and passes only
# when that process returns having written its marker: it writes it after
# Invoke-Pester returns, and only when Pester's own result has passed tests
# and nothing failed, skipped, inconclusive or not run, and no failed block
# or file. pwsh's exit status alone is not enough: a test that ends the
# process with [Environment]::Exit(0), and PowerShell for Windows under Wine
# without a terminal, exit with status 0 having run nothing to its end.
#
# Usage: run-pester.sh PWSH PESTER_PSD1 WORKDIR TESTPATH...
#   PWSH is pwsh, or wine/pwsh-win.sh. TESTPATH is a test file (any name) or
#   a directory, whose *.Tests.ps1 files are taken, not those of its
#   subdirectories. WORKDIR holds the marker; it is made if missing.
set -euo pipefail

if [ $# -lt 4 ]; then
    echo "usage: $0 PWSH PESTER_PSD1 WORKDIR TESTPATH..." >&2
    exit 2
fi
pwsh=$1
pester=$(realpath -e "$2")
work=$3
shift 3
runner=$(cd "$(dirname "$0")" && pwd)/run-pester.ps1

testpaths="$*"
fail() {
    printf 'run-pester: FAILED: %s: %s\n' "$testpaths" "$*" >&2
    exit 1
}

files=()
for path in "$@"; do
    if [ -d "$path" ]; then
        mapfile -t found < <(find "$path" -mindepth 1 -maxdepth 1 -type f -name '*.Tests.ps1' -exec realpath -e {} + | LC_ALL=C sort)
        [ ${#found[@]} -gt 0 ] || fail "no *.Tests.ps1 file in $path"
        files+=("${found[@]}")
    elif [ -f "$path" ]; then
        files+=("$(realpath -e "$path")")
    else
        fail "no such test file or directory: $path"
    fi
done

# A crash must not leave a core file wherever ctest runs.
ulimit -c 0
mkdir -p "$work"
marker=$(cd "$work" && pwd)/passed
rm -f -- "$marker"
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 POWERSHELL_TELEMETRY_OPTOUT=1 POWERSHELL_UPDATECHECK=Off
status=0
"$pwsh" -NoProfile -NonInteractive -File "$runner" -Pester "$pester" -Marker "$marker" "${files[@]}" </dev/null || status=$?
[ $status -eq 0 ] || fail "pwsh exited with status $status"
[ -f "$marker" ] || fail "pwsh exited with status 0 but wrote no marker: the run ended before Invoke-Pester returned, or never started"
printf 'run-pester: all %s tests ran and passed (%s)\n' "$(tr -d '\r\n' <"$marker")" "$testpaths"
