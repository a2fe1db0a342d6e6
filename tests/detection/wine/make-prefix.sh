#!/usr/bin/env bash
# Creates a throwaway Wine prefix for PowerShell 7 for Windows (pwsh-win.sh):
# the test bed's prefix, with the stand-ins as rundll32.exe and pnputil.exe
# (tests/e2e/make-prefix.sh), then drive_c\unix linked to /, so that
# pwsh.exe, its .NET root and every file of the tests have a path inside
# drive_c, and without the Z: drive.
# Pester asks CIM for the operating system's name when it writes its result
# file; Wine's CIM fails, and pwsh then hangs. Pester skips CIM where the
# registry marks the machine as Nano Server, whose CIM it knows to be
# broken: the prefix carries that mark (ServerLevels\NanoServer = 1), which
# nothing else here reads.
# The spooler stand-in (tests/e2e/spooler_standin.cpp) becomes the Spooler
# service, in place of Wine's spoolsv.exe, and the service
# KestrovanTestDependent, which depends on it; both start automatically, as
# the Spooler does on Windows. The services' new ImagePath takes effect when
# Wine's service control manager starts again: wineserver -k.
# Usage: make-prefix.sh PREFIX RUNDLL32_STANDIN PNPUTIL_STANDIN SPOOLER_STANDIN
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
prefix=$1
spooler=$4
"$here/../../e2e/make-prefix.sh" "$1" "$2" "$3" >/dev/null
cp "$spooler" "$prefix/drive_c/windows/system32/spooler_standin.exe"
export WINEPREFIX=$prefix WINEDEBUG=-all
unset WINEDLLOVERRIDES
reg() { (cd "$prefix/drive_c" && wine reg "$@" /f >/dev/null); }
reg add 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Server\ServerLevels' /v NanoServer /t REG_DWORD /d 1
services='HKLM\SYSTEM\CurrentControlSet\Services'
image='C:\windows\system32\spooler_standin.exe'
reg add "$services\\Spooler" /v ImagePath /t REG_EXPAND_SZ /d "$image"
reg add "$services\\Spooler" /v Type /t REG_DWORD /d 16  # SERVICE_WIN32_OWN_PROCESS
reg add "$services\\Spooler" /v Start /t REG_DWORD /d 2  # SERVICE_AUTO_START
dependent="$services\\KestrovanTestDependent"
reg add "$dependent" /v DisplayName /t REG_SZ /d 'Stand-in service that depends on the Print Spooler'
reg add "$dependent" /v ImagePath /t REG_EXPAND_SZ /d "$image dependent"
reg add "$dependent" /v Type /t REG_DWORD /d 16
reg add "$dependent" /v Start /t REG_DWORD /d 2
reg add "$dependent" /v ErrorControl /t REG_DWORD /d 1
reg add "$dependent" /v ObjectName /t REG_SZ /d LocalSystem
reg add "$dependent" /v DependOnService /t REG_MULTI_SZ /d Spooler
wineserver -k 2>/dev/null || true
wineserver -w
ln -s / "$prefix/drive_c/unix"
rm -f "$prefix/dosdevices/z:"
echo "prefix ready: $prefix"
