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
rm -rf "$prefix"
wineboot -i >/dev/null 2>&1 || true
wineserver -w
test -f "$prefix/system.reg" || { echo "wineboot did not create $prefix" >&2; exit 1; }
cp "$rundll32" "$prefix/drive_c/windows/system32/rundll32.exe"
cp "$pnputil" "$prefix/drive_c/windows/system32/pnputil.exe"
echo "prefix ready: $prefix"
