#!/usr/bin/env bash
# Builds the uninstaller for Windows and runs it once under Wine against a
# small demonstration machine: three printer queues (two on the product's
# driver, one on another), the product's driver, and a driver store with the
# product's package among three look-alikes. Prints the state before, the
# uninstaller's report and exit status, and the state after, then checks
# that exactly the product's pieces are gone.
#
# Wine has no working PrintUIEntry and no pnputil, so the throwaway prefix
# gets the stand-ins from the test bed: they do to the registry and to the
# store file what the real tools would do.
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
    wineserver -k >/dev/null 2>&1 || true
    if [ "${KEEP_PREFIX:-0}" = 1 ]; then
        printf '\nkept: WINEPREFIX=%s (store: %s)\n' "$WINEPREFIX" "$work/store.txt"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

heading "Wine prefix"
# A 64-bit-only Wine warns about wine32 while the prefix is made;
# make-prefix.sh keeps wineboot's output to itself.
tests/e2e/make-prefix.sh "$WINEPREFIX" build/windows/rundll32_standin.exe build/windows/pnputil_standin.exe

# Registry text, ASCII only, so the ANSI "REGEDIT4" form does; one regedit
# import is much faster than one "reg add" per value.
reg_file=$work/seed.reg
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
wine regedit /S "$(winepath -w "$reg_file")"
# regedit reports nothing when an import fails: look for what it should have made.
for key in "$printers_key\\Office" "$printers_key\\Front Desk Laser" "$printers_key\\Label Printer" "$driver_key"; do
    wine reg query "$key" >/dev/null 2>&1 || { echo "demo: seeding the registry failed: $key" >&2; exit 1; }
done

# The stand-in driver store: the package listing in the layout of the Chinese
# utility (code page 936, CR LF). Labels and blanks as in tests/listing_fixture.h.
store=$work/store.txt
block() {  # published name, provider, class, version
    printf '发布名称 :            %s\n' "$1"
    printf '驱动程序包提供程序 :  %s\n' "$2"
    printf '类:                     %s\n' "$3"
    printf '驱动程序版本和日期 :  %s\n' "$4"
    printf '签名者姓名 :          %s\n' "Test Signing Authority"
    printf '\n'
}
{
    printf 'Microsoft PnP 工具\n\n'
    block oem7.inf 'Contoso Imaging' 打印机 '03/14/2025 286.123.0.1'
    block oem12.inf Kestrovan 打印机 '03/14/2025 286.123.0.1'
    block oem13.inf Kestrovan 图像设备 '03/14/2025 286.123.0.1'
    block oem14.inf Kestrovan 打印机 '03/14/2025 286.122.0.9'
} | sed 's/$/\r/' | iconv -f UTF-8 -t GBK >"$store"
store_windows=$(winepath -w "$store")

# Display helpers. The store is GBK with CR LF: shown as UTF-8 here.
show_store() { iconv -f GBK -t UTF-8 <"$store" | tr -d '\r' | sed 's/^/    /'; }
published_names() { iconv -f GBK -t UTF-8 <"$store" | tr -d '\r' | sed -n 's/^发布名称 : *//p'; }
queue_names() {
    LC_ALL=C wine reg query "$printers_key" | tr -d '\r' |
        sed -n 's/^HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Print\\Printers\\//p'
}
driver_state() { if LC_ALL=C wine reg query "$driver_key" >/dev/null 2>&1; then echo present; else echo absent; fi; }

heading "Before"
echo "Printer queues (HKLM\\...\\Print\\Printers):"
LC_ALL=C wine reg query "$printers_key" /s | tr -d '\r' | sed -n 's/^HKEY_LOCAL_MACHINE.*\\Printers\\/  /p; s/^ *Printer Driver *REG_SZ */      Printer Driver = /p'
echo "Driver key ...\\Windows x64\\Drivers\\Version-3\\$driver_name: $(driver_state)"
echo "Driver store listing ($store_windows, GBK, CR LF):"
show_store

heading "Uninstaller run"
echo "wine $program"
# Code page 936 for the Chinese class line and console text comes from the
# locale Wine starts in. The report is raw bytes in that code page, with the
# stand-ins' own lines in between: captured, then shown as UTF-8.
report=$work/report.txt
set +e
LC_ALL=zh_CN.UTF-8 WINEDLLOVERRIDES=rundll32.exe,pnputil.exe=n STANDIN_PNPUTIL_STORE=$store_windows \
    wine "$program" >"$report" </dev/null
status=$?
set -e
echo "--- report (standard output) ---"
iconv -f GBK -t UTF-8 <"$report" | tr -d '\r' || echo "(the report above is not valid GBK past this point)"
echo "--- exit status: $status ---"

heading "After"
remaining_queues=$(queue_names)
remaining_packages=$(published_names)
echo "Printer queues left:"
printf '%s\n' "$remaining_queues" | sed 's/^/  /'
echo "Driver key: $(driver_state)"
echo "Published names left in the driver store:"
printf '%s\n' "$remaining_packages" | sed 's/^/  /'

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
expect "only the product's package left the store" "$(printf '%s\n' oem7.inf oem13.inf oem14.inf)" "$remaining_packages"
[ $problems -eq 0 ] || { echo "demo: the result is not what the product's uninstall should leave" >&2; exit 1; }
echo "demo: done"
