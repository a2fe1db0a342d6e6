#!/usr/bin/env bash
# Round trip of scripts/sign.sh with a throwaway self-signed code-signing
# certificate: the signed copy verifies, a changed code byte does not, the
# signed copy passes the image, manifest, version and typical end-to-end tests
# under Wine, sign.sh refuses bad input without leaking the password or
# leaving a broken output file, and it warns when a signed script passes
# Configuration Manager's 32 KB.
#
# Usage: sign-test.sh PROGRAM.exe E2E_TESTS.exe
# Needs WINEPREFIX and the rest of the e2e environment (ctest sets them).
set -euo pipefail
program=$1
e2e_tests=$2
sign=$(cd "$(dirname "$0")/../.." && pwd)/scripts/sign.sh
make_chain=$(cd "$(dirname "$0")" && pwd)/make-signing-chain.sh

failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }
pass() { printf 'ok: %s\n' "$*"; }

# Everything secret lives here and goes away with the test.
umask 077
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrovan-sign-test.XXXXXXXX")
trap 'rm -rf -- "$work"' EXIT
cd "$work"

# Certificates for code signing only, valid for a day, under a random
# password that carries blanks, quotes and a dollar sign to catch a shell
# quoting slip on its way to osslsigncode.
make_pfx() {  # NAME [extra -addext]...
    "$make_chain" --self-signed "$work" "$@"
}
printf '%s x "q'"'"' $HOME\\\n' "$(openssl rand -hex 16)" >password
password=$(head -n 1 password)
make_pfx signer
# One whose revocation list cannot be fetched, as on a release machine
# without network access.
make_pfx offline -addext "crlDistributionPoints=URI:http://127.0.0.1:9/kestrovan.crl"

cp "$program" unsigned.exe
cp unsigned.exe original.exe

# Runs sign.sh with the given environment; its output goes to sign.log.
run_sign() {  # OUT [NAME=VALUE]...
    local out=$1
    shift
    env -u KESTROVAN_SIGN_PFX -u KESTROVAN_SIGN_PASSWORD -u KESTROVAN_SIGN_PASSWORD_FILE \
        -u KESTROVAN_SIGN_TIMESTAMP_URL -u KESTROVAN_SIGN_URL -u KESTROVAN_SIGN_CAFILE -u KESTROVAN_SIGN_NO_CRL \
        "$@" "$sign" unsigned.exe "$out" >sign.log 2>&1
}

leaks_password() { grep -qFf password sign.log; }

# --- Runs that must fail and leave OUT as it was -------------------------
fails=(
    "no PFX|KESTROVAN_SIGN_PFX|KESTROVAN_SIGN_PASSWORD_FILE=password"
    "PFX file missing|cannot read the PFX|KESTROVAN_SIGN_PFX=missing.pfx KESTROVAN_SIGN_PASSWORD_FILE=password"
    "no password|no PFX password|KESTROVAN_SIGN_PFX=signer.pfx"
    "empty password|is empty|KESTROVAN_SIGN_PFX=signer.pfx KESTROVAN_SIGN_PASSWORD="
    "password file missing|cannot read the password file|KESTROVAN_SIGN_PFX=signer.pfx KESTROVAN_SIGN_PASSWORD_FILE=missing"
    "wrong password|could not sign|KESTROVAN_SIGN_PFX=signer.pfx KESTROVAN_SIGN_PASSWORD=wrong"
    "timestamp server unreachable|could not sign|KESTROVAN_SIGN_PFX=signer.pfx KESTROVAN_SIGN_PASSWORD_FILE=password KESTROVAN_SIGN_CAFILE=signer.crt KESTROVAN_SIGN_TIMESTAMP_URL=http://127.0.0.1:9/"
    "signer not trusted|does not verify|KESTROVAN_SIGN_PFX=signer.pfx KESTROVAN_SIGN_PASSWORD_FILE=password"
)
# osslsigncode 2.9 and later fetch the revocation list named in the
# certificate and can be told not to; 2.5 (Debian 12) does neither.
help=$(osslsigncode --help 2>&1 || true)
can_skip_crl=0
[[ $help != *-ignore-crl* ]] || can_skip_crl=1
[ $can_skip_crl -eq 0 ] || fails+=(
    "revocation list unreachable|does not verify|KESTROVAN_SIGN_PFX=offline.pfx KESTROVAN_SIGN_PASSWORD_FILE=password KESTROVAN_SIGN_CAFILE=offline.crt"
)
printf 'earlier file\n' >earlier.exe
for case in "${fails[@]}"; do
    IFS='|' read -r name message assignments <<<"$case"
    read -ra environment <<<"$assignments"
    mkdir -p out
    cp earlier.exe out/kept.exe
    status=0
    run_sign out/kept.exe "${environment[@]}" || status=$?
    if [ $status -eq 0 ]; then
        fail "$name: sign.sh succeeded"
    elif ! grep -qF -- "$message" sign.log; then
        fail "$name: no message '$message' in: $(cat sign.log)"
    elif ! cmp -s out/kept.exe earlier.exe || [ "$(ls -A out)" != kept.exe ]; then
        fail "$name: the output directory changed: $(ls -A out)"
    elif leaks_password; then
        fail "$name: the password appears in the output"
    else
        pass "$name: refused (status $status)"
    fi
    rm -rf out
done

# --- Signing, with the password from a file and from the environment -----
if [ $can_skip_crl -eq 0 ]; then
    pass "skipped the revocation list cases: $(osslsigncode -v 2>&1 | head -n 1 | cut -d, -f1) has no -ignore-crl"
elif run_sign offline.exe KESTROVAN_SIGN_PFX=offline.pfx KESTROVAN_SIGN_PASSWORD_FILE=password \
    KESTROVAN_SIGN_CAFILE=offline.crt KESTROVAN_SIGN_NO_CRL=1; then
    pass "KESTROVAN_SIGN_NO_CRL=1 skips the revocation list"
else
    fail "KESTROVAN_SIGN_NO_CRL=1: $(cat sign.log)"
fi

for source in file environment; do
    if [ $source = file ]; then
        secret=(KESTROVAN_SIGN_PASSWORD_FILE=password)
    else
        secret=("KESTROVAN_SIGN_PASSWORD=$password" KESTROVAN_SIGN_URL=https://kestrovan.example/support)
    fi
    status=0
    run_sign "signed-$source.exe" KESTROVAN_SIGN_PFX=signer.pfx KESTROVAN_SIGN_CAFILE=signer.crt "${secret[@]}" ||
        status=$?
    if [ $status -ne 0 ]; then
        fail "signing with the password from the $source: $(cat sign.log)"
    elif leaks_password; then
        fail "signing with the password from the $source: the password appears in the output"
    else
        pass "signed with the password from the $source: $(cat sign.log)"
    fi
done
cmp -s unsigned.exe original.exe || fail "sign.sh changed its input file"
[ -z "$(find . -name '.kestrovan-sign.*')" ] || fail "sign.sh left its staging directory behind"
[ -f signed-file.exe ] && [ -f signed-environment.exe ] || { fail "no signed file"; exit 1; }

# --- The signature: whole copy verifies, a changed code byte does not -----
if osslsigncode verify -CAfile signer.crt -in signed-file.exe >verify.log 2>&1; then
    pass "osslsigncode verify accepts the signed copy"
else
    fail "osslsigncode verify rejects the signed copy: $(cat verify.log)"
fi
# The signature must be the only change: without it the file is the
# unsigned program again, byte for byte.
osslsigncode remove-signature -in signed-file.exe -out stripped.exe >verify.log 2>&1 || fail "remove-signature: $(cat verify.log)"
if cmp -s unsigned.exe signed-file.exe; then
    fail "the signed copy equals the unsigned program"
elif ! cmp -s unsigned.exe stripped.exe; then
    fail "the signed copy without its signature differs from the unsigned program"
else
    pass "the signed copy is the unsigned program plus its signature"
fi

# One byte in the middle of .text, well away from the certificate table at the
# end of the file.
read -r text_size text_offset < <(x86_64-w64-mingw32-objdump -h signed-file.exe | awk '$2 == ".text" { print $3, $6 }')
byte=$((0x$text_offset + 0x$text_size / 2))
cp signed-file.exe tampered.exe
original_byte=$(od -An -tu1 -j "$byte" -N 1 tampered.exe | tr -d ' ')
printf "\\$(printf '%03o' $((original_byte ^ 0xFF)))" | dd of=tampered.exe bs=1 seek="$byte" conv=notrunc status=none
if cmp -s signed-file.exe tampered.exe; then
    fail "the code byte at $byte was not changed"
elif osslsigncode verify -CAfile signer.crt -in tampered.exe >verify.log 2>&1; then
    fail "osslsigncode verify accepts a copy with the code byte at $byte changed"
elif ! grep -q MISMATCH verify.log; then
    fail "verify rejects the changed copy, but not for its digest: $(cat verify.log)"
else
    pass "osslsigncode verify rejects a copy with the code byte at $byte changed (digest mismatch)"
fi

# --- A signed script past Configuration Manager's 32 KB ------------------
# sign.sh writes it and warns on standard error. The signature block has the
# same length whatever the script, so a tiny script's signed size gives the
# script lengths that sign to exactly 32,000 and 32,001 bytes.
sign_script() {  # SIZE: signs a CR LF script of SIZE bytes into signed-SIZE.ps1
    local size=$1
    { printf 'exit 0\r\n'; [ "$size" -le 8 ] || printf '#%*s\r\n' $((size - 11)) ''; } >"script-$size.ps1"
    env -u KESTROVAN_SIGN_PASSWORD -u KESTROVAN_SIGN_TIMESTAMP_URL -u KESTROVAN_SIGN_URL -u KESTROVAN_SIGN_NO_CRL \
        KESTROVAN_SIGN_PFX=signer.pfx KESTROVAN_SIGN_PASSWORD_FILE=password KESTROVAN_SIGN_CAFILE=signer.crt \
        "$sign" "script-$size.ps1" "signed-$size.ps1" >sign.out 2>sign.err
}
if ! "$(dirname "$sign")/osslsigncode-signs-scripts.sh"; then
    pass "skipped the signed script's size warning: $(osslsigncode -v 2>&1 | head -n 1 | cut -d, -f1) signs no scripts"
elif ! sign_script 8; then
    fail "signing a script: $(cat sign.out sign.err)"
else
    overhead=$(($(stat -c %s signed-8.ps1) - 8))
    for row in "8|$((overhead + 8))|no" "$((32000 - overhead))|32000|no" "$((32001 - overhead))|32001|yes"; do
        IFS='|' read -r size signed_size warns <<<"$row"
        status=0
        sign_script "$size" || status=$?
        what="a script of $size bytes, $signed_size signed"
        if [ $status -ne 0 ]; then
            fail "$what: sign.sh failed: $(cat sign.out sign.err)"
        elif [ "$(stat -c %s "signed-$size.ps1")" != "$signed_size" ]; then
            fail "$what: signed to $(stat -c %s "signed-$size.ps1") bytes instead"
        elif ! grep -q 'signed and verified' sign.out; then
            fail "$what: no success line: $(cat sign.out)"
        elif [ $warns = no ] && [ -s sign.err ]; then
            fail "$what: sign.sh warns: $(cat sign.err)"
        elif [ $warns = yes ] && ! grep -q "is $signed_size bytes signed, over 32,000: Configuration Manager .* 32 KB" sign.err; then
            fail "$what: no warning naming Configuration Manager's 32 KB: $(cat sign.err)"
        else
            pass "$what: written, $([ $warns = yes ] && echo "with the warning: $(cat sign.err)" || echo "no warning")"
        fi
    done
fi

# --- The signed copy under Wine -------------------------------------------
typical='ImageTest.*:ManifestTest.*:VersionTest.*:SpineTest.Typical*:DriverStoreTest.Typical*'
signed_windows=$(winepath -w "$work/signed-file.exe")
# Judged as ctest judges the e2e entries: GoogleTest's closing PASSED line,
# which a run cut short never prints, and no FAILED line.
KESTROVAN_UNINSTALL_EXE=$signed_windows wine "$e2e_tests" --gtest_filter="$typical" --gtest_brief=1 \
    >typical.log 2>&1 || true
if grep -Eq '^\[  PASSED  \] [1-9][0-9]* tests?\.' typical.log && ! grep -q '^\[  FAILED  \]' typical.log; then
    pass "the signed copy passes $typical"
else
    fail "the signed copy fails the end-to-end tests:"
    tr -d '\r' <typical.log
fi
# The variable must really choose the program: a missing one fails.
if KESTROVAN_UNINSTALL_EXE='Z:\nonexistent\kestrovan-uninstall.exe' wine "$e2e_tests" \
    --gtest_filter='VersionTest.*' --gtest_brief=1 >wine.log 2>&1; then
    fail "the end-to-end tests ignore KESTROVAN_UNINSTALL_EXE"
else
    pass "the end-to-end tests take the program from KESTROVAN_UNINSTALL_EXE"
fi

[ $failures -eq 0 ] || { printf '%d check(s) failed\n' $failures; exit 1; }
printf 'all signing checks passed\n'
