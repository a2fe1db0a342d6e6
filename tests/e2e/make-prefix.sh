#!/usr/bin/env bash
# Creates a throwaway Wine prefix whose rundll32.exe and pnputil.exe are the
# test stand-ins. Usage: make-prefix.sh PREFIX RUNDLL32_STANDIN PNPUTIL_STANDIN
set -euo pipefail
prefix=$1
rundll32=$2
pnputil=$3

export WINEPREFIX=$prefix WINEDEBUG=-all
unset WINEDLLOVERRIDES  # prefix creation fails with overrides set
if [ -d "$prefix" ]; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true  # until the old server and its processes are gone
fi
# wineboot may leave a prefix half made and still write its registry: once,
# in a fresh Debian root, system32 had no kernel32.dll and every later Wine
# run failed with "could not load kernel32.dll". So the prefix counts as
# made only with that DLL in place, and is made again, up to three times.
made=$prefix/drive_c/windows/system32/kernel32.dll
for attempt in 1 2 3; do
    rm -rf "$prefix"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    [ ! -f "$made" ] || break
    echo "make-prefix: wineboot left $prefix without kernel32.dll (attempt $attempt of 3)" >&2
done
test -f "$prefix/system.reg" && test -f "$made" || { echo "wineboot did not create $prefix" >&2; exit 1; }
cp "$rundll32" "$prefix/drive_c/windows/system32/rundll32.exe"
cp "$pnputil" "$prefix/drive_c/windows/system32/pnputil.exe"
echo "prefix ready: $prefix"
