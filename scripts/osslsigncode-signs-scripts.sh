#!/usr/bin/env bash
# Exits 0 when the installed osslsigncode can sign a PowerShell script, 1
# when it cannot. Debian 12's own osslsigncode (2.5) signs PE, CAB and MSI
# files only; later versions sign scripts too. A one-line script signed with
# a throwaway key tells, whatever the version says.
set -uo pipefail
probe=$(mktemp -d "${TMPDIR:-/tmp}/kestrovan-script-probe.XXXXXX") || exit 1
trap 'rm -rf -- "$probe"' EXIT
printf 'exit 0\r\n' >"$probe/probe.ps1"
"$(dirname "$0")/../tests/release/make-signing-chain.sh" --self-signed "$probe" probe >/dev/null 2>&1 || exit 1
osslsigncode sign -certs "$probe/probe.crt" -key "$probe/probe.key" -h sha256 \
    -in "$probe/probe.ps1" -out "$probe/signed.ps1" >/dev/null 2>&1 || exit 1
[ -s "$probe/signed.ps1" ] && ! cmp -s "$probe/probe.ps1" "$probe/signed.ps1"
