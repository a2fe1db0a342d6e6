#!/usr/bin/env bash
# Builds the uninstaller for Windows and runs it once under Wine against a
# small demonstration machine: three printer queues (two on the product's
# driver, one on another), the product's driver, and a driver store with the
# product's package among three look-alikes. Prints the state before, the
# uninstaller's report and exit status, and the state after, then checks
# that exactly the product's pieces are gone.
#
# Where scripts/install-deps.sh could install PowerShell 7 for Windows (it
# needs the .NET SDK), the detection script also runs before and after the
# uninstaller, started as a deployment engine starts it, and its verdict,
# its "left" lines and its exit code stand beside the state. Then the same
# machine again, as an English one (ANSI code page 1252, pnputil listing in
# English, which the program's stage 4 does not read), goes through the
# install script deploy/Uninstall-KestrovanDriver.ps1 as an engine starts it:
# the state before and after, the script's log and exit code, and the
# detection script's verdict.
#
# Wine has no working PrintUIEntry and no pnputil, so the throwaway prefix
# gets the stand-ins from the test bed: they do to the registry and to the
# published INF files in C:\windows\inf (the driver store as the detection
# script reads it, and from which the pnputil stand-in renders its listing)
# what the real tools would do.
#
# Usage: scripts/demo.sh        (from any directory)
#        KEEP_PREFIX=1 scripts/demo.sh   keeps the Wine prefix for a look
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

heading() { printf '\n===== %s =====\n' "$*"; }

# Every Wine call stays quiet; the stand-ins are switched on for the
# uninstaller's run alone, since prefix creation fails with overrides set.
export WINEDEBUG=-all
unset WINEDLLOVERRIDES

printers_key='HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Print\Printers'
driver_name='Kestrovan RX3617LQ PCL'
driver_key="HKLM\\SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3\\$driver_name"

heading "Dependencies"
scripts/install-deps.sh

heading "Build (windows preset)"
build_log=$(mktemp "${TMPDIR:-/tmp}/kestrovan-build.XXXXXX")
if ! { cmake --preset windows && cmake --build --preset windows --target kestrovan-uninstall rundll32_standin pnputil_standin; } >"$build_log" 2>&1; then
    cat "$build_log"
    rm -f "$build_log"
    echo "demo: the build failed" >&2
    exit 1
fi
rm -f "$build_log"
program=build/windows/kestrovan-uninstall.exe
for file in "$program" build/windows/rundll32_standin.exe build/windows/pnputil_standin.exe; do
    test -f "$file" || { echo "demo: $file was not built" >&2; exit 1; }
done
echo "built $program and the stand-in tools"

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrovan-demo.XXXXXX")
export WINEPREFIX=$work/prefix
cleanup() {
    cd /
    wineserver -k >/dev/null 2>&1 || true
    if [ "${KEEP_PREFIX:-0}" = 1 ]; then
        printf '\nkept: WINEPREFIX=%s\n' "$WINEPREFIX"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

heading "Wine prefix"
# A 64-bit-only Wine warns about wine32 while the prefix is made;
# make-prefix.sh keeps wineboot's output to itself. Its PowerShell variant
# is the test bed's prefix made fit for pwsh.exe (tests/detection/wine);
# the demonstration needs it only to run the detection script.
pwsh_win=$repo/tests/detection/wine/pwsh-win.sh
if [ -f .tools/windows/pwsh/pwsh.exe ]; then
    tests/detection/wine/make-prefix.sh "$WINEPREFIX" build/windows/rundll32_standin.exe build/windows/pnputil_standin.exe
else
    pwsh_win=
    tests/e2e/make-prefix.sh "$WINEPREFIX" build/windows/rundll32_standin.exe build/windows/pnputil_standin.exe
fi
# The program and the demonstration's own files stand in C:\demo, and every
# Wine command starts there: Wine cannot start in a folder outside its
# drives, and the PowerShell prefix has no Z: drive for the repository.
mkdir "$WINEPREFIX/drive_c/demo"
cp "$program" "$WINEPREFIX/drive_c/demo/"
cd "$WINEPREFIX/drive_c/demo"

# Registry text, ASCII only, so the ANSI "REGEDIT4" form does; one regedit
# import is much faster than one "reg add" per value.
seed_registry() {
reg_file=$WINEPREFIX/drive_c/demo/seed.reg
sed 's/$/\r/' >"$reg_file" <<EOF
REGEDIT4

[${printers_key/HKLM/HKEY_LOCAL_MACHINE}\\Office]
"Printer Driver"="$driver_name"

[${printers_key/HKLM/HKEY_LOCAL_MACHINE}\\Front Desk Laser]
"Printer Driver"="$driver_name"

[${printers_key/HKLM/HKEY_LOCAL_MACHINE}\\Label Printer]
"Printer Driver"="Generic / Text Only"

[${driver_key/HKLM/HKEY_LOCAL_MACHINE}]
EOF
wine regedit /S 'C:\demo\seed.reg'
# regedit reports nothing when an import fails: look for what it should have made.
for key in "$printers_key\\Office" "$printers_key\\Front Desk Laser" "$printers_key\\Label Printer" "$driver_key"; do
    wine reg query "$key" >/dev/null 2>&1 || { echo "demo: seeding the registry failed: $key" >&2; exit 1; }
done
}
seed_registry

# The driver store: each package's published INF file in C:\windows\inf,
# ASCII with CR LF. The pnputil stand-in renders its listing from them in the
# layout of the Chinese utility (code page 936), as stage 4 needs it.
inf_folder=$WINEPREFIX/drive_c/windows/inf
inf() {  # published name, provider, class, class GUID, version
    sed 's/$/\r/' >"$inf_folder/$1" <<INF
[Version]
Signature = "\$Windows NT\$"
Class     = $3
ClassGuid = $4
Provider  = %MFG%
DriverVer = 03/14/2025,$5

[Strings]
MFG = "$2"
INF
}
printer_guid='{4D36E979-E325-11CE-BFC1-08002BE10318}'
seed_store() {
    inf oem7.inf 'Contoso Imaging' Printer "$printer_guid" 286.123.0.1
    inf oem12.inf Kestrovan Printer "$printer_guid" 286.123.0.1
    inf oem13.inf Kestrovan Image '{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}' 286.123.0.1
    inf oem14.inf Kestrovan Printer "$printer_guid" 286.122.0.9
}
seed_store
inf_windows='C:\windows\inf'

# Display helpers. The Chinese listing is GBK with CR LF, the English one
# ASCII: shown as UTF-8 here.
listing=chinese
show_store() {
    WINEDLLOVERRIDES=pnputil.exe=n STANDIN_PNPUTIL_INF_FOLDER=$inf_windows STANDIN_PNPUTIL_LISTING=$listing \
        wine pnputil -e | iconv -f GBK -t UTF-8 | tr -d '\r' | sed 's/^/    /'
}
published_names() { (cd "$inf_folder" && LC_ALL=C ls oem*.inf); }
queue_names() {
    LC_ALL=C wine reg query "$printers_key" | tr -d '\r' |
        sed -n 's/^HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Printers\\//p'
}
driver_state() { if LC_ALL=C wine reg query "$driver_key" >/dev/null 2>&1; then echo present; else echo absent; fi; }

# The detection script as an engine starts it, with -Verbose for its "left"
# lines, in PowerShell 7 for Windows. Verdict: "removed" is its one line on
# standard output with exit 0, "left" is exit 0 without it, and exit 1 is a
# check that failed. Sets $verdict. $machine_locale gives Wine its ANSI code
# page.
verdict=
machine_locale=zh_CN.UTF-8
detect() {
    verdict=
    if [ -z "$pwsh_win" ]; then
        echo "Detection script: not run; PowerShell 7 for Windows is not installed (install the .NET SDK, then run scripts/install-deps.sh)"
        return
    fi
    local out=$work/detect.out err=$work/detect.err status=0
    KESTROVAN_WINE_LC_ALL=$machine_locale "$pwsh_win" -NoProfile -ExecutionPolicy Bypass \
        -File "$repo/deploy/Test-KestrovanRemoved.ps1" -Verbose >"$out" 2>"$err" || status=$?
    if [ $status -eq 0 ] && grep -qx "$driver_name removed" <(tr -d '\r' <"$out"); then
        verdict=removed
    elif [ $status -eq 0 ]; then
        verdict=left
    else
        verdict="check failed"
    fi
    echo "Detection script (pwsh.exe -NoProfile -ExecutionPolicy Bypass -File Test-KestrovanRemoved.ps1 -Verbose):"
    echo "  verdict: $verdict, exit code $status"
    tr -d '\r' <"$out" | sed 's/^/    /'
    tr -d '\r' <"$err" | sed 's/^/    stderr: /'
}

show_before() {
    echo "Printer queues (HKLM\\...\\Print\\Printers):"
    LC_ALL=C wine reg query "$printers_key" /s | tr -d '\r' | sed -n 's/^HKEY_LOCAL_MACHINE.*\\Printers\\/  /p; s/^ *Printer Driver *REG_SZ */      Printer Driver = /p'
    echo "Driver key ...\\Windows x64\\Drivers\\Version-3\\$driver_name: $(driver_state)"
    echo "Driver store (pnputil -e, the stand-in's $listing listing of $inf_windows):"
    show_store
    detect
}

heading "Before"
show_before
verdict_before=$verdict

heading "Uninstaller run"
echo "wine C:\\demo\\kestrovan-uninstall.exe"
# Code page 936 for the Chinese class line and console text comes from the
# locale Wine starts in. The report is raw bytes in that code page, with the
# stand-ins' own lines in between: captured, then shown as UTF-8.
report=$work/report.txt
set +e
LC_ALL=zh_CN.UTF-8 WINEDLLOVERRIDES=rundll32.exe,pnputil.exe=n STANDIN_PNPUTIL_INF_FOLDER=$inf_windows \
    wine 'C:\demo\kestrovan-uninstall.exe' >"$report" </dev/null
status=$?
set -e
echo "--- report (standard output) ---"
iconv -f GBK -t UTF-8 <"$report" | tr -d '\r' || echo "(the report above is not valid GBK past this point)"
echo "--- exit status: $status ---"

show_after() {
    remaining_queues=$(queue_names)
    remaining_packages=$(published_names)
    echo "Printer queues left:"
    printf '%s\n' "$remaining_queues" | sed 's/^/  /'
    echo "Driver key: $(driver_state)"
    echo "Published INF files left in the driver store:"
    printf '%s\n' "$remaining_packages" | sed 's/^/  /'
    detect
}

heading "After"
show_after
verdict_after=$verdict

heading "Check"
problems=0
one_line() { printf '%s' "$1" | tr '\n' ' '; }
expect() {  # what, expected, actual (multi-line values compare line by line)
    if [ "$2" = "$3" ]; then
        printf 'ok    %s\n' "$1"
    else
        printf 'FAIL  %s: expected [%s], got [%s]\n' "$1" "$(one_line "$2")" "$(one_line "$3")"
        problems=1
    fi
}
expect "exit status 0" 0 "$status"
expect "only the queue on another driver is left" "Label Printer" "$remaining_queues"
expect "the product's driver key is gone" absent "$(driver_state)"
expect "only the product's package left the store" "$(printf '%s\n' oem13.inf oem14.inf oem7.inf)" "$remaining_packages"
if [ -n "$pwsh_win" ]; then
    expect "the detection script said left before the uninstaller" left "$verdict_before"
    expect "the detection script says removed after it" removed "$verdict_after"
fi

# --- An English machine, through the install script ---------------------------
if [ -z "$pwsh_win" ]; then
    heading "English machine through the install script"
    echo "not run: the install script needs PowerShell 7 for Windows (install the .NET SDK, then run scripts/install-deps.sh)"
else
    heading "English machine: the same state again, ANSI code page 1252, pnputil's listing in English"
    seed_registry
    rm -f "$inf_folder"/oem*.inf
    seed_store
    # The content folder as an engine has it: the program and both scripts,
    # with CR LF line ends as the release ships them.
    for script in Uninstall-KestrovanDriver.ps1 Test-KestrovanRemoved.ps1; do
        sed 's/\r$//; s/$/\r/' "$repo/deploy/$script" >"$WINEPREFIX/drive_c/demo/$script"
    done
    machine_locale=en_US.UTF-8
    listing=english

    heading "English machine: before"
    show_before
    english_verdict_before=$verdict

    heading "English machine: install script run"
    echo "pwsh.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass -File C:\\demo\\Uninstall-KestrovanDriver.ps1"
    log_file=$WINEPREFIX/drive_c/windows/temp/kestrovan-uninstall.log
    rm -f "$log_file"
    set +e
    KESTROVAN_WINE_LC_ALL=$machine_locale WINEDLLOVERRIDES=rundll32.exe,pnputil.exe=n \
        STANDIN_PNPUTIL_INF_FOLDER=$inf_windows STANDIN_PNPUTIL_LISTING=english \
        "$pwsh_win" -NoProfile -NonInteractive -ExecutionPolicy Bypass -File 'C:\demo\Uninstall-KestrovanDriver.ps1'
    install_status=$?
    set -e
    echo "--- log (C:\\windows\\Temp\\kestrovan-uninstall.log, code page 1252) ---"
    if [ -f "$log_file" ]; then iconv -f CP1252 -t UTF-8 <"$log_file" | tr -d '\r'; else echo "(no log)"; fi
    echo "--- exit status: $install_status ---"

    heading "English machine: after"
    show_after
    english_verdict_after=$verdict

    heading "English machine: check"
    expect "install script exit status 0" 0 "$install_status"
    expect "only the queue on another driver is left" "Label Printer" "$remaining_queues"
    expect "the product's driver key is gone" absent "$(driver_state)"
    expect "only the product's package left the store" "$(printf '%s\n' oem13.inf oem14.inf oem7.inf)" "$remaining_packages"
    expect "the detection script said left before the install script" left "$english_verdict_before"
    expect "the detection script says removed after it" removed "$english_verdict_after"
fi

[ $problems -eq 0 ] || { echo "demo: the result is not what the product's uninstall should leave" >&2; exit 1; }
echo "demo: done"
