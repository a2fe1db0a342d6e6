#!/usr/bin/env bash
# Makes the release package dist/kestrovan-uninstall-<version>-win-x64.zip:
#   kestrovan-uninstall.exe     the Release build (signed when a certificate is given)
#   ADMINISTRATOR-GUIDE.txt     docs/administrator-guide.md, with CR LF line ends
#   THIRD-PARTY-NOTICES.txt     the licences of the runtime libraries linked into the .exe
#   BUILDINFO.txt               what it was built from: the commit, SOURCE_DATE_EPOCH
#                               and the toolchain's Debian package versions
#   Test-KestrovanRemoved.ps1   the detection script deploy/Test-KestrovanRemoved.ps1,
#                               with CR LF line ends (signed when a certificate is given)
#   Uninstall-KestrovanDriver.ps1
#                               the install script deploy/Uninstall-KestrovanDriver.ps1,
#                               with CR LF line ends (signed when a certificate is given)
#   SHA256SUMS                  SHA-256 of the files above
# and prints the zip's own SHA-256.
#
# The package is reproducible: the same commit and toolchain give the same
# bytes, wherever and whenever it is made (fixed entry order, entry times from
# SOURCE_DATE_EPOCH or the last commit, mode 0644, no extra fields). A signed
# package is not, since the signature (and its time stamp) is new each time.
#
# The commit: git's HEAD in a clone ("-modified" after it when the tree
# differs from it). In a source export without .git it is unknown unless
# KESTROVAN_SOURCE_COMMIT names it, as a rebuild of a published package does
# with the value from its BUILDINFO.txt (and SOURCE_DATE_EPOCH from there
# too: an export has no commit time to date the build by).
#
# Signing: set KESTROVAN_SIGN_PFX and the password variables that
# scripts/sign.sh reads; the .exe and the two scripts are signed with that
# certificate before the sums are made.
#
# Usage: scripts/release.sh              (from any directory)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

log() { printf 'release: %s\n' "$*"; }
die() { printf 'release: error: %s\n' "$*" >&2; exit 1; }

scripts/install-deps.sh >/dev/null

build_log=$(mktemp "${TMPDIR:-/tmp}/kestrovan-release.XXXXXX")
if ! { cmake --preset release && cmake --build --preset release; } >"$build_log" 2>&1; then
    cat "$build_log" >&2
    rm -f "$build_log"
    die "the build failed"
fi
rm -f "$build_log"

build=build/release
exe=$build/kestrovan-uninstall.exe
map=$build/kestrovan-uninstall.map
scripts=(deploy/Test-KestrovanRemoved.ps1 deploy/Uninstall-KestrovanDriver.ps1)
for file in "$exe" "$map" "$build/project-version.txt" "$build/source-date-epoch.txt" docs/administrator-guide.md \
    "${scripts[@]}"; do
    [ -f "$file" ] || die "$file is missing"
done
version=$(cat "$build/project-version.txt")
epoch=$(cat "$build/source-date-epoch.txt")
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "unexpected project version: $version"
[[ $epoch =~ ^[0-9]+$ ]] || die "unexpected SOURCE_DATE_EPOCH: $epoch"
name=kestrovan-uninstall-$version-win-x64

stage=$(mktemp -d "${TMPDIR:-/tmp}/kestrovan-stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# --- the program -------------------------------------------------------------
if [ -n "${KESTROVAN_SIGN_PFX:-}" ]; then
    log "signing with $KESTROVAN_SIGN_PFX"
    scripts/sign.sh "$exe" "$stage/kestrovan-uninstall.exe"
else
    cp "$exe" "$stage/kestrovan-uninstall.exe"
fi

# --- the detection script and the install script ----------------------------
# CR LF, the Windows line end; signed after the conversion, since the
# signature covers the line ends.
mkdir "$stage/unsigned"
script_names=()
signs_scripts=false
[ -z "${KESTROVAN_SIGN_PFX:-}" ] || ! scripts/osslsigncode-signs-scripts.sh || signs_scripts=true
for script in "${scripts[@]}"; do
    script_name=$(basename "$script")
    script_names+=("$script_name")
    sed 's/\r$//; s/$/\r/' "$script" >"$stage/unsigned/$script_name"
    if [ "$signs_scripts" = true ]; then
        scripts/sign.sh "$stage/unsigned/$script_name" "$stage/$script_name"
    else
        if [ -n "${KESTROVAN_SIGN_PFX:-}" ]; then
            log "$script_name stays unsigned: this osslsigncode ($(osslsigncode -v 2>&1 | head -n 1 | cut -d, -f1))" \
                "cannot sign PowerShell scripts; sign it on Windows with Set-AuthenticodeSignature (docs/signing.md)"
        fi
        cp "$stage/unsigned/$script_name" "$stage/$script_name"
    fi
done

# --- the administrator's guide -----------------------------------------------
# CR LF, so that every Notepad shows the lines.
sed 's/\r$//; s/$/\r/' docs/administrator-guide.md >"$stage/ADMINISTRATOR-GUIDE.txt"

# --- third-party notices -----------------------------------------------------
# Every library file that the linker took code from, as the link map lists it:
# archives that gave members, and the startup objects loaded directly. Our own
# archive has a relative path and is left out.
mapfile -t linked < <(
    {
        grep -oE '^/[^ ()]+\.a\(' "$map" | sed 's/($//'
        grep -oE '^LOAD /[^ ]+\.o$' "$map" | sed 's/^LOAD //'
    } | while read -r file; do realpath "$file"; done | sort -u
)
[ ${#linked[@]} -gt 0 ] || die "the link map names no runtime library"

# The Debian package that owns each file; its copyright file is the licence.
declare -A files_of=()
for file in "${linked[@]}"; do
    package=$(dpkg-query -S "$file" 2>/dev/null | head -n1 | cut -d: -f1 || true)
    [ -n "$package" ] || die "no installed package owns $file, so its licence is unknown"
    [ -f "/usr/share/doc/$package/copyright" ] || die "package $package has no /usr/share/doc/$package/copyright"
    files_of[$package]+="    $file"$'\n'
done
mapfile -t packages < <(printf '%s\n' "${!files_of[@]}" | sort)

notices=$stage/THIRD-PARTY-NOTICES.txt
{
    cat <<EOF
THIRD-PARTY NOTICES for kestrovan-uninstall.exe $version
=========================================================

kestrovan-uninstall.exe is linked statically with runtime libraries of the
mingw-w64 toolchain that built it: the GCC runtime libraries (libgcc,
libgcc_eh, libstdc++ and the startup objects), which GCC's Runtime Library
Exception covers, and the mingw-w64 runtime (its C runtime start-up and
support libraries, import libraries, and winpthreads, which is libpthread.a).
The lists below name every library file that the linker took code from,
grouped by the Debian package that installed it; after them stand the
licence texts from each package's copyright file, unchanged.

EOF
    for package in "${packages[@]}"; do
        printf '%s %s (%s)\n' "$package" "$(dpkg-query -W -f='${Version}' "$package")" \
            "$(dpkg-query -W -f='${binary:Summary}' "$package")"
        printf '%s' "${files_of[$package]}"
        printf '\n'
    done
    # Packages built from one source share one copyright file: print each text once.
    declare -A printed=()
    for package in "${packages[@]}"; do
        copyright=/usr/share/doc/$package/copyright
        sum=$(sha256sum "$copyright" | cut -d' ' -f1)
        if [ -n "${printed[$sum]:-}" ]; then
            printf '\n%s\n' "----- $copyright: the same text as ${printed[$sum]} above -----"
            continue
        fi
        printed[$sum]=$copyright
        printf '\n%s\n\n' "----- $copyright -----"
        cat "$copyright"
    done
    # The GCC runtime exception is an exception to the GPL version 3, whose
    # text the GCC copyright file refers to instead of including.
    if grep -qs 'common-licenses/GPL-3' "${printed[@]}"; then
        [ -f /usr/share/common-licenses/GPL-3 ] || die "/usr/share/common-licenses/GPL-3 is missing"
        printf '\n%s\n\n' "----- /usr/share/common-licenses/GPL-3 (referred to above) -----"
        cat /usr/share/common-licenses/GPL-3
    fi
} | sed 's/\r$//; s/$/\r/' >"$notices"

# --- build information -------------------------------------------------------
# True in a clone: git runs, and its work tree's root is this directory (an
# export unpacked inside another repository is not one).
own_git_tree() {
    local prefix
    command -v git >/dev/null 2>&1 || return 1
    prefix=$(git rev-parse --show-prefix 2>/dev/null) || return 1
    [ -z "$prefix" ]
}
given_commit=${KESTROVAN_SOURCE_COMMIT:-}
[ -z "$given_commit" ] || [[ $given_commit =~ ^[0-9a-f]{40}([0-9a-f]{24})?(-modified)?$ ]] ||
    die "KESTROVAN_SOURCE_COMMIT is not a full commit id (with -modified after it at most): $given_commit"
if own_git_tree && head=$(git rev-parse --verify -q HEAD); then
    commit=$head
    [ -z "$(git status --porcelain)" ] || commit+=-modified
    [ -z "$given_commit" ] || [ "$given_commit" = "$commit" ] ||
        die "KESTROVAN_SOURCE_COMMIT is $given_commit, but this clone is at $commit"
    log "commit: $commit (from git)"
elif [ -n "$given_commit" ]; then
    commit=$given_commit
    log "commit: $commit (from KESTROVAN_SOURCE_COMMIT; no git clone here)"
else
    commit=unknown
    log "commit: unknown (no git clone here and KESTROVAN_SOURCE_COMMIT unset)"
fi
log "SOURCE_DATE_EPOCH: $epoch"
rebuild="SOURCE_DATE_EPOCH=$epoch"
[ "$commit" = unknown ] || rebuild+=" KESTROVAN_SOURCE_COMMIT=$commit"
rebuild+=" scripts/release.sh"

# The packages whose files decide the program's bytes: the compilers and the
# C++ library, the assembler, linker and resource compiler, the Windows
# headers and C runtime, and cmake, which writes the command lines.
toolchain=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev cmake)
for package in "${toolchain[@]}"; do
    installed=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$installed" = "install ok installed" ] || die "the toolchain package $package is not installed"
done
{
    title="BUILD INFORMATION for kestrovan-uninstall $version (win-x64)"
    cat <<EOF
$title
${title//?/=}

commit: $commit
SOURCE_DATE_EPOCH: $epoch ($(TZ=UTC0 date -d "@$epoch" '+%Y-%m-%d %H:%M:%S UTC'))

The Debian packages that built it (package, version, architecture):

EOF
    dpkg-query -W -f='    ${Package} ${Version} ${Architecture}\n' "${toolchain[@]}"
    cat <<EOF

To rebuild this package byte for byte: on Debian with the packages above at
these versions, in the source of that commit (a clone, or an export without
.git), run

    $rebuild

and compare the zip's SHA-256 that it prints with this package's.
EOF
} | sed 's/\r$//; s/$/\r/' >"$stage/BUILDINFO.txt"

# --- sums, dates, modes, zip -------------------------------------------------
entries=(kestrovan-uninstall.exe ADMINISTRATOR-GUIDE.txt THIRD-PARTY-NOTICES.txt BUILDINFO.txt)
entries+=("${script_names[@]}")
(cd "$stage" && sha256sum "${entries[@]}" >SHA256SUMS)
entries+=(SHA256SUMS)

# A zip entry's (DOS) time cannot be earlier than 1980-01-01 00:00:00 UTC,
# which is what a build dated 0 (a source export without SOURCE_DATE_EPOCH) gets.
entry_time=$((epoch < 315532800 ? 315532800 : epoch))
for entry in "${entries[@]}"; do
    chmod 0644 "$stage/$entry"
    touch -h -d "@$entry_time" "$stage/$entry"
done

mkdir -p dist
zip_file=dist/$name.zip
rm -f "$zip_file"
# -X: no extra fields (owner, exact times); -D: no directory entries; the
# entry times are stored as local time, so the zone is fixed.
(cd "$stage" && TZ=UTC0 zip -X -D -9 -q "$repo/$zip_file" "${entries[@]}")

log "made $zip_file"
(cd "$stage" && sed 's/^/  /' SHA256SUMS)
printf '%s  %s\n' "$(sha256sum "$zip_file" | cut -d' ' -f1)" "$zip_file"
