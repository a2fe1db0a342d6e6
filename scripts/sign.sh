#!/usr/bin/env bash
# Signs a Windows executable or PowerShell script with the vendor's
# Authenticode certificate and checks the signature before handing the result
# over. osslsigncode tells the two apart by the file name, so OUT keeps the
# extension that it is given (.exe, .ps1).
#
# Usage: scripts/sign.sh IN OUT      (IN.exe OUT.exe, or IN.ps1 OUT.ps1)
#
# Environment:
#   KESTROVAN_SIGN_PFX            PKCS#12 (.pfx) file with the private key and
#                                 the certificate chain (required)
#   KESTROVAN_SIGN_PASSWORD_FILE  file holding the PFX password (one line), or
#   KESTROVAN_SIGN_PASSWORD       the password itself (exactly one of the two)
#   KESTROVAN_SIGN_TIMESTAMP_URL  RFC 3161 timestamp server (optional)
#   KESTROVAN_SIGN_URL            web address put into the signature (optional)
#   KESTROVAN_SIGN_CAFILE         PEM file of the root certificates that the
#                                 check after signing trusts (optional; default
#                                 the system's CA bundle)
#   KESTROVAN_SIGN_NO_CRL=1       the check skips the revocation lists, for a
#                                 machine without network access (optional)
#
# OUT appears only once signing and the check have both succeeded; on any
# failure the script exits nonzero and OUT is left as it was. A signed .ps1
# over 32,000 bytes is written all the same, with a warning on standard error:
# Configuration Manager takes no detection script over 32 KB. The password
# never reaches a command line or the output: osslsigncode reads it from a
# file (-readpass), never from -pass.
set -euo pipefail

# Taken out of the environment before anything else runs, so that no child
# process inherits it.
password=${KESTROVAN_SIGN_PASSWORD-}
password_set=${KESTROVAN_SIGN_PASSWORD+set}
unset KESTROVAN_SIGN_PASSWORD

readonly description="Kestrovan RX3617LQ PCL printer driver uninstaller"

log() { printf 'sign: %s\n' "$*"; }
die() { printf 'sign: error: %s\n' "$*" >&2; exit 1; }

[ $# -eq 2 ] || die "usage: scripts/sign.sh IN OUT (IN.exe OUT.exe, or IN.ps1 OUT.ps1)"
in=$1
out=$2
[ -f "$in" ] || die "input file not found: $in"
[ ! -e "$out" ] || ! [ "$in" -ef "$out" ] || die "OUT must be another file than IN"
[ -d "$(dirname -- "$out")" ] || die "output directory not found: $(dirname -- "$out")"

pfx=${KESTROVAN_SIGN_PFX:-}
[ -n "$pfx" ] || die "KESTROVAN_SIGN_PFX is not set (path of the .pfx file with the signing key and certificate)"
[ -f "$pfx" ] && [ -r "$pfx" ] || die "cannot read the PFX file: $pfx"

password_file=${KESTROVAN_SIGN_PASSWORD_FILE:-}
if [ -n "$password_file" ] && [ -n "$password_set" ]; then
    die "set either KESTROVAN_SIGN_PASSWORD_FILE or KESTROVAN_SIGN_PASSWORD, not both"
elif [ -n "$password_file" ]; then
    [ -f "$password_file" ] && [ -r "$password_file" ] || die "cannot read the password file: $password_file"
    [ -s "$password_file" ] || die "the password file is empty: $password_file"
    case $(stat -c %a -- "$password_file") in
        *00) ;;
        *) log "warning: $password_file can be read by other users; chmod 600 it" >&2 ;;
    esac
elif [ -n "$password_set" ]; then
    [ -n "$password" ] || die "KESTROVAN_SIGN_PASSWORD is empty"
else
    die "no PFX password: set KESTROVAN_SIGN_PASSWORD_FILE (a file holding it) or KESTROVAN_SIGN_PASSWORD"
fi

cafile=${KESTROVAN_SIGN_CAFILE:-}
[ -z "$cafile" ] || [ -r "$cafile" ] || die "cannot read KESTROVAN_SIGN_CAFILE: $cafile"

command -v osslsigncode >/dev/null 2>&1 || die "osslsigncode is not installed (scripts/install-deps.sh installs it)"

# The password file and the signed file are written in private directories
# that go away however the script ends. The signed file is made beside OUT so
# that the final rename is atomic.
umask 077
secrets=
staging=
cleanup() { rm -rf -- ${secrets:+"$secrets"} ${staging:+"$staging"}; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
secrets=$(mktemp -d "${TMPDIR:-/tmp}/kestrovan-sign.XXXXXXXX")
staging=$(mktemp -d "$(dirname -- "$out")/.kestrovan-sign.XXXXXXXX")

if [ -z "$password_file" ]; then
    password_file=$secrets/password
    printf '%s' "$password" >"$password_file"  # printf is a builtin: no command line
fi
password=

sign_args=(sign -pkcs12 "$pfx" -readpass "$password_file" -h sha256 -n "$description")
[ -z "${KESTROVAN_SIGN_URL:-}" ] || sign_args+=(-i "$KESTROVAN_SIGN_URL")
[ -z "${KESTROVAN_SIGN_TIMESTAMP_URL:-}" ] || sign_args+=(-ts "$KESTROVAN_SIGN_TIMESTAMP_URL")
signed=$staging/$(basename -- "$out")
if ! result=$(osslsigncode "${sign_args[@]}" -in "$in" -out "$signed" 2>&1); then
    printf '%s\n' "$result" >&2
    die "osslsigncode could not sign $in (wrong password, damaged PFX or unreachable timestamp server?)"
fi

verify_args=(verify)
[ -z "$cafile" ] || verify_args+=(-CAfile "$cafile")
if [ "${KESTROVAN_SIGN_NO_CRL:-}" = 1 ]; then
    # osslsigncode fetches revocation lists from 2.6 on and can skip them from
    # 2.9 on; 2.5 (Debian 12) never fetches them.
    help=$(osslsigncode --help 2>&1 || true)
    if [[ $help == *-ignore-crl* ]]; then
        verify_args+=(-ignore-crl)
    else
        log "note: this osslsigncode has no -ignore-crl; KESTROVAN_SIGN_NO_CRL has no effect" >&2
    fi
fi
if ! result=$(osslsigncode "${verify_args[@]}" -in "$signed" 2>&1); then
    printf '%s\n' "$result" >&2
    die "the signature of the signed file does not verify${cafile:+ against $cafile}; $out is not written"
fi

chmod --reference="$in" -- "$signed"
mv -f -- "$signed" "$out"
signer=$(printf '%s\n' "$result" | sed -n 's/^[[:space:]]*Subject: *//p' | head -n 1)
log "signed and verified: $out (signer: ${signer:-?})"

# Microsoft's "Create applications", on custom script detection: "The maximum
# size for a script is 32 KB." The signature block is part of the script that
# the Script Editor takes, and 32,000 bytes is the smaller reading of 32 KB.
if [[ ${out,,} == *.ps1 ]]; then
    size=$(stat -c %s -- "$out")
    if [ "$size" -gt 32000 ]; then
        log "warning: $out is $size bytes signed, over 32,000: Configuration Manager takes a detection" \
            "script of at most 32 KB, signature included (\"The maximum size for a script is 32 KB\"," \
            "Microsoft, Create applications)" >&2
    fi
fi
