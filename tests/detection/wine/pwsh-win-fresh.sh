#!/usr/bin/env bash
# pwsh-win.sh in a fresh Wine prefix: a copy of the prefix
# KESTROVAN_TEMPLATE_PREFIX (made by make-prefix.sh and never run in), at
# WINEPREFIX, which is made anew for each run and removed after a run that
# passed (kept for a look after one that failed, until the next run).
# For the rows that change the services (the Spooler stopped, disabled or
# restarted): each starts from the services as make-prefix.sh set them up.
# The copy takes a fraction of a second where cp can share the template's
# blocks (reflinks), a few seconds where it must copy them.
# Usage: pwsh-win-fresh.sh ARGUMENTS... (as pwsh-win.sh)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
template=${KESTROVAN_TEMPLATE_PREFIX:?KESTROVAN_TEMPLATE_PREFIX must name the prefix to copy}
prefix=${WINEPREFIX:?WINEPREFIX must name the fresh prefix}
[ -f "$template/system.reg" ] || { echo "pwsh-win-fresh: no prefix at $template" >&2; exit 125; }

stop_server() { WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; WINEPREFIX=$prefix wineserver -w 2>/dev/null || true; }
if [ -e "$prefix" ]; then
    stop_server
    rm -rf -- "$prefix"
fi
cp -a --reflink=auto -- "$template" "$prefix"
status=0
"$here/pwsh-win.sh" "$@" || status=$?
# Every process of the row (the services, anything the row left running)
# ends with the prefix's server.
stop_server
[ $status -ne 0 ] || rm -rf -- "$prefix"
exit $status
