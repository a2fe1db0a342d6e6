#!/usr/bin/env bash
# Checks the release package and that the build is reproducible:
#   1. scripts/release.sh makes dist/kestrovan-uninstall-<version>-win-x64.zip
#      holding exactly the seven files, with matching sums, fixed entry times
#      and modes; its .exe is the build that the end-to-end tests ran, its
#      detection script and install script are the ones in deploy/ with CR LF
#      line ends and named by the guide, and the version in its name is the project's, as the
#      README states it, and as the install script's $ReleaseVersion gives it; its BUILDINFO.txt names the commit, the SOURCE_DATE_EPOCH in the image and
#      the toolchain's packages;
#   2. a second release made as BUILDINFO.txt says, from a source export
#      without .git (the files git lists here; in an export, a copy of it)
#      at another path, in another time zone, locale and umask, gives a
#      byte-identical .exe and zip. On a difference it names where the two
#      differ;
#   3. a release signed with a throwaway certificate holds a verifiable
#      signed .exe and two scripts, sums made after signing, and the same
#      program and scripts beneath;
#   4. the package's detection script, signed by sign.sh with a chain shaped
#      as a real vendor's (make-signing-chain.sh) and timestamped, is at most
#      32,000 bytes, Configuration Manager's 32 KB; the test prints its size.
# Usage: tests/release/release_test.sh   (from any directory; the test
# command runs it after the Windows tests)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$repo"

failures=0
fail() { printf 'FAIL  %s\n' "$*"; failures=$((failures + 1)); }
pass() { printf 'ok    %s\n' "$*"; }
check() {  # description, command...
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

# A clone: git runs and its work tree's root is this directory (an export
# unpacked inside another repository gets a prefix).
clone=0
if command -v git >/dev/null 2>&1 && prefix=$(git rev-parse --show-prefix 2>/dev/null) && [ -z "$prefix" ]; then
    clone=1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrovan-release-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

version=$(sed -nE 's/^project\([^)]*VERSION ([0-9]+\.[0-9]+\.[0-9]+).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release test: no project version in CMakeLists.txt" >&2; exit 1; }
name=kestrovan-uninstall-$version-win-x64
zip_file=dist/$name.zip

echo "== release package $zip_file"
rm -f "$zip_file"
scripts/release.sh >"$work/release.out"
cat "$work/release.out"
[ -f "$zip_file" ] || { echo "release test: $zip_file was not made" >&2; exit 1; }

script=Test-KestrovanRemoved.ps1
install_script=Uninstall-KestrovanDriver.ps1
entries=(kestrovan-uninstall.exe ADMINISTRATOR-GUIDE.txt THIRD-PARTY-NOTICES.txt BUILDINFO.txt "$script" "$install_script"
    SHA256SUMS)
check "the zip holds exactly ${entries[*]}, in this order" \
    test "$(zipinfo -1 "$zip_file")" = "$(printf '%s\n' "${entries[@]}")"
epoch=$(cat build/release/source-date-epoch.txt)
# Zip times start in 1980: a build dated 0 (an export) has its entries dated then.
# A zip entry holds DOS time, in steps of two seconds: zip rounds an odd
# second up (so 06:18:59 is stored as 06:19:00), and minutes are enough here.
entry_epoch=$((epoch < 315532800 ? 315532800 : (epoch + 1) / 2 * 2))
expected_time=$(TZ=UTC0 date -d "@$entry_epoch" +%y-%b-%d\ %H:%M)
check "every entry is -rw-r--r-- and dated $expected_time (SOURCE_DATE_EPOCH, UTC)" \
    test "$(zipinfo "$zip_file" | awk '/^-/ {print $1, $7, $8}' | sort -u)" = "-rw-r--r-- $expected_time"

unpacked=$work/unpacked
mkdir "$unpacked"
unzip -q "$zip_file" -d "$unpacked"
check "SHA256SUMS lists the other files" \
    test "$(cut -d' ' -f3 "$unpacked/SHA256SUMS")" = "$(printf '%s\n' "${entries[@]:0:${#entries[@]}-1}")"
check "the sums match the files" sh -c "cd '$unpacked' && sha256sum --quiet -c SHA256SUMS"
check "the script prints the zip's SHA-256" \
    grep -qx "$(sha256sum "$zip_file" | cut -d' ' -f1)  $zip_file" "$work/release.out"
check "the packaged .exe is the release build" cmp -s "$unpacked/kestrovan-uninstall.exe" build/release/kestrovan-uninstall.exe
if [ -f build/windows/kestrovan-uninstall.exe ]; then
    check "the packaged .exe is byte for byte the one the end-to-end tests ran" \
        cmp -s "$unpacked/kestrovan-uninstall.exe" build/windows/kestrovan-uninstall.exe
fi
check "the guide is docs/administrator-guide.md with CR LF line ends" \
    cmp -s "$unpacked/ADMINISTRATOR-GUIDE.txt" <(sed 's/$/\r/' docs/administrator-guide.md)
for shipped in "$script" "$install_script"; do
    check "$shipped is deploy/$shipped with CR LF line ends" \
        cmp -s "$unpacked/$shipped" <(sed 's/$/\r/' "deploy/$shipped")
    # Windows PowerShell 5.1 reads a script without a byte order mark in the
    # ANSI code page, so any byte outside ASCII would change with the machine.
    check "$shipped is plain ASCII" bash -c "! LC_ALL=C grep -q '[^[:print:][:space:]]' 'deploy/$shipped'"
    check "the guide names $shipped" grep -qF "$shipped" docs/administrator-guide.md
done
notices=$(tr -d '\r' <"$unpacked/THIRD-PARTY-NOTICES.txt")
for needed in "libstdc++.a" "libgcc.a" "libpthread.a" "libmingwex.a" "crt2.o" \
    "GCC RUNTIME LIBRARY EXCEPTION" "GNU GENERAL PUBLIC LICENSE" "winpthreads"; do
    check "the notices name $needed" grep -qF "$needed" <<<"$notices"
done
for package in g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev; do
    check "the notices carry the copyright file of $package" \
        grep -qF -- "----- /usr/share/doc/$package/copyright" <<<"$notices"
done
check "the README names this version's package" grep -qF "$name.zip" README.md
# The install script writes its version into each run's log header.
check "the install script's \$ReleaseVersion is the project's version, $version" \
    grep -qxF "\$ReleaseVersion = '$version'" "deploy/$install_script"

# What the package was built from.
buildinfo=$(tr -d '\r' <"$unpacked/BUILDINFO.txt")
if [ "$clone" = 1 ]; then
    expected_commit=$(git rev-parse HEAD)
    [ -z "$(git status --porcelain)" ] || expected_commit+=-modified
else
    expected_commit=unknown
fi
check "BUILDINFO.txt names the commit: $expected_commit" grep -qx "commit: $expected_commit" <<<"$buildinfo"
# The link time stamp: 4 bytes, 8 bytes into the PE header that e_lfanew (0x3c) points to.
pe_header=$(od -An -tu4 -j 60 -N 4 build/release/kestrovan-uninstall.exe | tr -d ' ')
image_time=$(od -An -tu4 -j $((pe_header + 8)) -N 4 build/release/kestrovan-uninstall.exe | tr -d ' ')
check "the image's time stamp is SOURCE_DATE_EPOCH ($epoch)" test "$image_time" = "$epoch"
check "BUILDINFO.txt names that SOURCE_DATE_EPOCH" grep -qE "^SOURCE_DATE_EPOCH: $epoch \(" <<<"$buildinfo"
# Every package that a file of the build came from is listed at its installed
# version: the compiler that the build ran, its C++ compiler proper, assembler
# and linker, the runtime archives and start-up object, and the resource compiler.
compiler=$(sed -n 's/^ *"command": "\([^ ]*\) .*/\1/p' build/release/compile_commands.json | head -n1)
tool_files=("$compiler" "$(command -v x86_64-w64-mingw32-windres)")
for program in cc1plus as ld; do tool_files+=("$("$compiler" -print-prog-name=$program)"); done
for library in libstdc++.a libgcc.a crt2.o; do tool_files+=("$("$compiler" -print-file-name=$library)"); done
for file in "${tool_files[@]}"; do
    package=$(dpkg-query -S "$(realpath "$file")" 2>/dev/null | head -n1 | cut -d: -f1 || true)
    check "BUILDINFO.txt lists ${package:-the package} of $(basename "$file") at its installed version" \
        grep -qx "    $package $(dpkg-query -W -f='${Version} ${Architecture}' "$package" 2>/dev/null)" <<<"$buildinfo"
done
for path in "$repo" "$repo/build"; do
    check "no build path in the image ($path)" bash -c "! grep -qaF '$path' build/release/kestrovan-uninstall.exe"
done

# Where two images differ: each differing byte range, and the header field or
# section that holds it.
describe_exe_difference() {
    local first=$1 second=$2
    echo "the two images differ at these offsets (decimal, 1-based) and bytes (octal):"
    cmp -l "$first" "$second" | head -n 20
    local offset
    offset=$(cmp "$first" "$second" | awk '{print $5}' | tr -d ,)
    [ -n "$offset" ] || return 0
    offset=$((offset - 1))
    echo "first difference at file offset $(printf '0x%x' "$offset"), in:"
    local where="the headers (the time stamp is at 0x88 and the checksum at 0xd8 in this layout)"
    local index section size vma lma file_offset rest
    while read -r index section size vma lma file_offset rest; do
        [[ $index =~ ^[0-9]+$ ]] || continue
        if ((16#$file_offset != 0 && offset >= 16#$file_offset && offset < 16#$file_offset + 16#$size)); then where="section $section"; fi
    done < <(x86_64-w64-mingw32-objdump -h "$first")
    echo "  $where"
    x86_64-w64-mingw32-objdump -p "$first" | grep -E 'Time/Date|CheckSum' | sed 's/^/  first:  /'
    x86_64-w64-mingw32-objdump -p "$second" | grep -E 'Time/Date|CheckSum' | sed 's/^/  second: /'
}

echo "== second build: from a source export without .git, as BUILDINFO.txt says, at another path, other time zone, locale and umask"
copy=$work/another/export
mkdir -p "$copy"
if [ "$clone" = 1 ]; then
    # What a clone holds, without .git: on a clean tree what "git archive HEAD"
    # gives, and with changes not yet committed, those too.
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do [ ! -e "$file" ] || printf '%s\0' "$file"; done |
        tar -C "$repo" --null -T - -cf - | tar -C "$copy" -xf -
else
    tar -C "$repo" --exclude=./build --exclude=./dist -cf - . | tar -C "$copy" -xf -
fi
[ ! -e "$copy/.git" ] || { echo "release test: the export holds .git" >&2; exit 1; }
# The command line BUILDINFO.txt gives, run as it stands.
rebuild=$(sed -n 's/^    \(SOURCE_DATE_EPOCH=.*\) scripts\/release\.sh$/\1/p' <<<"$buildinfo")
read -ra rebuild_environment <<<"$rebuild"
check "BUILDINFO.txt gives the command that rebuilds it: $rebuild scripts/release.sh" \
    test "${rebuild_environment[0]:-}" = "SOURCE_DATE_EPOCH=$epoch"
(
    cd "$copy"
    umask 077
    env TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 "${rebuild_environment[@]}" scripts/release.sh >"$work/release-2.out"
) || { cat "$work/release-2.out" >&2; echo "release test: the second release failed" >&2; exit 1; }
if cmp -s build/release/kestrovan-uninstall.exe "$copy/build/release/kestrovan-uninstall.exe"; then
    pass "the second build's .exe is byte-identical"
else
    fail "the second build's .exe differs"
    describe_exe_difference build/release/kestrovan-uninstall.exe "$copy/build/release/kestrovan-uninstall.exe"
fi
if cmp -s "$zip_file" "$copy/$zip_file"; then
    pass "the second release's zip is byte-identical"
else
    fail "the second release's zip differs"
    cmp "$zip_file" "$copy/$zip_file" || true
    diff <(zipinfo -v "$zip_file") <(zipinfo -v "$copy/$zip_file") | head -n 40 || true
fi
check "no path of the second tree in its image" \
    bash -c "! grep -qaF '$copy' '$copy/build/release/kestrovan-uninstall.exe'"

echo "== a signed release (throwaway certificate), made in the second tree"
signing=$work/signing
mkdir -m 700 "$signing"
tests/release/make-signing-chain.sh --self-signed "$signing" signer
(
    cd "$copy"
    # The export's build needs the epoch given; the commit it is not given.
    export SOURCE_DATE_EPOCH=$epoch
    unset KESTROVAN_SOURCE_COMMIT
    KESTROVAN_SIGN_PFX=$signing/signer.pfx KESTROVAN_SIGN_PASSWORD_FILE=$signing/password \
        KESTROVAN_SIGN_CAFILE=$signing/signer.crt scripts/release.sh >"$work/release-signed.out" 2>&1
) || { cat "$work/release-signed.out" >&2; echo "release test: the signed release failed" >&2; exit 1; }
signed=$work/signed
mkdir "$signed"
unzip -q "$copy/$zip_file" -d "$signed"
check "the signed release holds the same entries" \
    test "$(zipinfo -1 "$copy/$zip_file")" = "$(printf '%s\n' "${entries[@]}")"
check "its sums match, made after signing" sh -c "cd '$signed' && sha256sum --quiet -c SHA256SUMS"
# Quiet inside the check, so that the check's own line still shows.
verifies() { osslsigncode verify -CAfile "$signing/signer.crt" -in "$1" >/dev/null 2>&1; }
check "its .exe carries a signature that osslsigncode accepts" verifies "$signed/kestrovan-uninstall.exe"
osslsigncode remove-signature -in "$signed/kestrovan-uninstall.exe" -out "$signed/unsigned.exe" >/dev/null 2>&1 || true
check "without its signature it is the reproducible build" \
    cmp -s "$signed/unsigned.exe" build/release/kestrovan-uninstall.exe
mkdir "$signed/stripped"
for shipped in "$script" "$install_script"; do
    if scripts/osslsigncode-signs-scripts.sh; then
        check "its $shipped carries a signature that osslsigncode accepts" verifies "$signed/$shipped"
        osslsigncode remove-signature -in "$signed/$shipped" -out "$signed/stripped/$shipped" >/dev/null 2>&1 || true
        check "without its signature it is the unsigned release's $shipped" \
            cmp -s "$signed/stripped/$shipped" "$unpacked/$shipped"
    else
        # Debian 12's own osslsigncode signs no scripts: the release says so
        # and ships the scripts unsigned, for signing on Windows.
        check "its $shipped is the unsigned release's, as this osslsigncode cannot sign scripts" \
            cmp -s "$signed/$shipped" "$unpacked/$shipped"
        check "the release says that $shipped stays unsigned and how to sign it" \
            grep -q "$shipped stays unsigned: .*Set-AuthenticodeSignature" "$work/release-signed.out"
    fi
done
check "a build from an export not given the commit records it as unknown" \
    grep -qx $'commit: unknown\r' "$signed/BUILDINFO.txt"
check "the password appears nowhere in the release's output" \
    bash -c "! grep -qF '$(cat "$signing/password")' '$work/release-signed.out'"

echo "== the detection script signed and timestamped as a vendor does it"
# osslsigncode's own timestamp authority (-TSA-certs) stands in for the
# timestamp server, so that this runs offline, and -ignore-crl (2.9 on) keeps
# the check from fetching the throwaway revocation lists.
help=$(osslsigncode --help 2>&1 || true)
if ! scripts/osslsigncode-signs-scripts.sh || [[ $help != *-TSA-certs* || $help != *-ignore-crl* ]]; then
    echo "skipped: $(osslsigncode -v 2>&1 | head -n 1 | cut -d, -f1) cannot sign scripts, timestamp offline or skip" \
        "revocation lists: the signed detection script's size is not checked"
else
    chain=$work/chain
    mkdir -m 700 "$chain"
    tests/release/make-signing-chain.sh "$chain"
    vendor=$work/vendor
    mkdir "$vendor"
    env -u KESTROVAN_SIGN_PASSWORD -u KESTROVAN_SIGN_TIMESTAMP_URL \
        KESTROVAN_SIGN_PFX="$chain/signer.pfx" KESTROVAN_SIGN_PASSWORD_FILE="$chain/password" \
        KESTROVAN_SIGN_CAFILE="$chain/root.crt" KESTROVAN_SIGN_NO_CRL=1 \
        KESTROVAN_SIGN_URL=https://www.kestrovan.example/support \
        scripts/sign.sh "$unpacked/$script" "$vendor/unstamped.ps1" >"$work/sign-vendor.out" 2>&1 ||
        { cat "$work/sign-vendor.out" >&2; echo "release test: sign.sh could not sign the detection script" >&2; exit 1; }
    osslsigncode add -TSA-certs "$chain/tsa-chain.pem" -TSA-key "$chain/tsa.key" \
        -in "$vendor/unstamped.ps1" -out "$vendor/$script" >"$work/timestamp.out" 2>&1 ||
        { cat "$work/timestamp.out" >&2; echo "release test: osslsigncode could not timestamp the detection script" >&2; exit 1; }
    stamped_verifies() {
        osslsigncode verify -CAfile "$chain/root.crt" -TSA-CAfile "$chain/root.crt" -ignore-crl -in "$vendor/$script" \
            >"$work/verify-vendor.out" 2>&1 &&
            grep -q '^Timestamp Server Signature verification: ok' "$work/verify-vendor.out"
    }
    check "the signature and its timestamp verify against the throwaway root" stamped_verifies
    osslsigncode remove-signature -in "$vendor/$script" -out "$vendor/stripped.ps1" >/dev/null 2>&1 || true
    check "without its signature it is the package's script" cmp -s "$vendor/stripped.ps1" "$unpacked/$script"
    size=$(stat -c %s "$vendor/$script")
    echo "release test: signed and timestamped detection script: $size bytes (limit 32,000)"
    check "the signed and timestamped detection script is at most 32,000 bytes (Configuration Manager: 32 KB)" \
        test "$size" -le 32000
fi

if [ $failures -ne 0 ]; then
    echo "release test: $failures check(s) failed" >&2
    exit 1
fi
echo "release test: all checks passed"
