#!/usr/bin/env bash
# Runs PowerShell 7 for Windows (pwsh.exe) under Wine, on the Wine prefix
# WINEPREFIX, as if it were pwsh: pwsh-win.sh ARGUMENTS...
# Its standard output and standard error are pwsh.exe's, byte for byte, and
# its exit status is pwsh.exe's.
#
# What it takes care of, each seen on Debian 12's Wine 8:
#   - pwsh.exe with a standard input that is not a terminal exits with
#     status 0 having run nothing and printed nothing, which is just what
#     the detection script's "left" looks like. So pwsh.exe runs with a
#     pseudo-terminal on its standard input (script(1), from util-linux,
#     which every Debian has) and its standard output and standard error
#     redirected to files; the terminal itself shows only pwsh's own window
#     title escapes, which are dropped.
#     KESTROVAN_PWSH_WIN_TERMINAL=0 runs it without one, only so that the
#     probe pester_wine_probe_silent can show that such a run never passes.
#   - pwsh.exe and its .NET root must be on a path inside drive_c: from a
#     drive letter mapped to a Unix folder, module autoloading fails. The
#     prefix (make-prefix.sh) links drive_c\unix to /, so that every Unix
#     path P is C:\unix\P, and it has no Z: drive, whose volume Wine cannot
#     read ("Read access denied for device") and says so on standard error
#     whenever pwsh lists the drives.
#   - Arguments that are absolute Unix paths of existing files or folders,
#     or of new files in existing folders, are passed as C:\unix\... paths.
#     KESTROVAN_UNIX_ROOT tells the scripts the same mapping, for Unix paths
#     that they take from elsewhere (Machine.Tests.ps1's KESTROVAN_PROGRAM).
#   - KESTROVAN_WINE_LC_ALL, when set, is LC_ALL for Wine alone: Wine takes
#     the ANSI code page from it (zh_CN.UTF-8 gives 936). The locale need
#     not be installed, and the shells around Wine warn when LC_ALL names
#     one that is not.
#   - DOTNET_EnableWriteXorExecute=0: without it the runtime crashes under
#     Wine on larger runs ("Internal CLR error (0x80131506)", status 2).
#
# PowerShell 7 for Windows and its .NET root are the ones that
# scripts/install-deps.sh lays out in .tools/windows (KESTROVAN_TOOLS names
# another .tools folder).
set -euo pipefail

die() { printf 'pwsh-win: %s\n' "$*" >&2; exit 125; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tools=${KESTROVAN_TOOLS:-$here/../../../.tools}
tools=$(cd "$tools" && pwd -P) || die "no .tools folder at $tools"
[ -n "${WINEPREFIX:-}" ] || die "WINEPREFIX is not set"
[ -L "$WINEPREFIX/drive_c/unix" ] || die "$WINEPREFIX has no drive_c/unix link: make it with make-prefix.sh"
[ -f "$tools/windows/pwsh/pwsh.exe" ] || die "no PowerShell for Windows in $tools/windows (scripts/install-deps.sh)"

unix_root='C:\unix'
windows_path() {
    local path=$1
    printf '%s%s' "$unix_root" "${path//\//\\}"
}

arguments=()
for argument in "$@"; do
    if [[ $argument == /* ]] && { [ -e "$argument" ] || [ -d "$(dirname "$argument")" ]; }; then
        arguments+=("$(windows_path "$argument")")
    else
        arguments+=("$argument")
    fi
done

export WINEDEBUG=-all
export DOTNET_ROOT
DOTNET_ROOT=$(windows_path "$tools/windows/dotnet")
export DOTNET_EnableWriteXorExecute=0 DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
export POWERSHELL_TELEMETRY_OPTOUT=1 POWERSHELL_UPDATECHECK=Off NO_COLOR=1
export KESTROVAN_UNIX_ROOT=$unix_root
# A Linux pwsh's module path means nothing to the Windows one.
unset PSModulePath

pwsh_exe=$(windows_path "$tools/windows/pwsh/pwsh.exe")
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
locale=()
[ -z "${KESTROVAN_WINE_LC_ALL:-}" ] || locale=(env "LC_ALL=$KESTROVAN_WINE_LC_ALL")
command=$(printf '%q ' "${locale[@]}" wine "$pwsh_exe" "${arguments[@]}")
status=0
if [ "${KESTROVAN_PWSH_WIN_TERMINAL:-1}" = 0 ]; then
    (cd "$WINEPREFIX/drive_c" && eval "$command") </dev/null >"$out" 2>"$err" || status=$?
else
    script -qec "cd $(printf '%q' "$WINEPREFIX/drive_c") && $command >$(printf '%q' "$out") 2>$(printf '%q' "$err")" \
        /dev/null </dev/null >/dev/null || status=$?
fi
cat "$out"
cat "$err" >&2
exit $status
