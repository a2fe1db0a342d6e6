#!/usr/bin/env bash
# Static analysis: clang-tidy with the checked-in .clang-tidy over every
# source file of the program in src/, every warning an error.
#
# The portable core is analysed as the native build compiles it
# (build/native/compile_commands.json). The Windows sources are analysed as
# the windows preset compiles them (build/windows/compile_commands.json), for
# the mingw-w64 target and against the cross compiler's C++ library and
# Windows headers, so that <windows.h> code is checked as it is built. A
# source file in src/ that neither build compiles is an error: it would
# otherwise go unchecked.
#
# Usage: scripts/tidy.sh         (what the test command runs, after the builds;
#                                 configures a preset whose database is missing)
#        scripts/tidy.sh --list  (prints the sources, checks nothing)
set -euo pipefail
cd "$(dirname "$0")/.."

# find lists them, so that a clone and a source export without .git take the
# same files.
mapfile -t sources < <(find src -type f -name '*.cpp' | LC_ALL=C sort)
[ ${#sources[@]} -gt 0 ] || { echo "tidy: no sources found in src/" >&2; exit 1; }
case "${1:-}" in
    "") ;;
    --list) printf '%s\n' "${sources[@]}"; exit 0 ;;
    *) echo "usage: $0 [--list]" >&2; exit 2 ;;
esac

clang_tidy=${CLANG_TIDY:-clang-tidy}
command -v "$clang_tidy" >/dev/null 2>&1 || { echo "tidy: $clang_tidy not found (scripts/install-deps.sh installs it)" >&2; exit 1; }
start=$SECONDS

for preset in native windows; do
    [ -f "build/$preset/compile_commands.json" ] || cmake --preset "$preset" >/dev/null
done

# Which build compiles a file: the database entry names its absolute path.
compiled_by() {  # preset, file
    grep -qF "\"file\": \"$PWD/$2\"" "build/$1/compile_commands.json"
}

native_files=()
windows_files=()
unchecked=()
for file in "${sources[@]}"; do
    if compiled_by native "$file"; then
        native_files+=("$file")
    elif compiled_by windows "$file"; then
        windows_files+=("$file")
    else
        unchecked+=("$file")
    fi
done
if [ ${#unchecked[@]} -gt 0 ]; then
    echo "tidy: these sources are in neither compile database (add them to a target):" >&2
    printf '  %s\n' "${unchecked[@]}" >&2
    exit 1
fi
[ ${#windows_files[@]} -gt 0 ] || { echo "tidy: the windows build compiles none of src/" >&2; exit 1; }

# The cross compiler's target and include directories, as it reports them.
# Its C++ library headers and the mingw-w64 Windows headers are used; its own
# compiler headers (intrinsics, stddef.h) are GCC's, and clang brings its own.
# The compiler is the first word of a Windows source's command (the first
# one: a source may be compiled into more than one target).
cross_compiler=$(grep -B1 -F "\"file\": \"$PWD/${windows_files[0]}\"" build/windows/compile_commands.json |
    sed -n 's/^ *"command": "\([^ ]*\) .*/\1/p' | head -n1)
[ -n "$cross_compiler" ] || { echo "tidy: no compiler for ${windows_files[0]} in build/windows/compile_commands.json" >&2; exit 1; }
target=$("$cross_compiler" -dumpmachine)
windows_args=(--extra-arg=--target="$target" --extra-arg=-nostdlibinc)
while read -r directory; do
    directory=$(realpath -m "$directory")
    case "$directory" in
        */include/c++*) windows_args+=(--extra-arg=-isystem"$directory") ;;
        */lib/gcc/*) ;;
        *) windows_args+=(--extra-arg=-idirafter"$directory") ;;
    esac
done < <("$cross_compiler" -E -v -x c++ /dev/null 2>&1 >/dev/null |
    sed -n '/^#include <...> search starts here:/,/^End of search list\./{/^ /s/^ //p}')

# One clang-tidy per file, as many at once as there are cores. Each file's
# findings are printed in one piece when it is done, without the compiler's
# "N warnings generated" counts (nearly all of them in system headers).
jobs=$(nproc 2>/dev/null || echo 2)
tidy_one() {  # clang-tidy arguments..., file
    local output status=0
    output=$("$@" 2>&1) || status=$?
    grep -Ev '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' <<<"$output" || true
    return $status
}
export -f tidy_one
run() {  # preset, extra arguments..., --, files...
    local preset=$1
    shift
    local args=()
    while [ "$1" != -- ]; do
        args+=("$1")
        shift
    done
    shift
    printf '%s\0' "$@" | xargs -0 -n 1 -P "$jobs" bash -c 'tidy_one "$@"' tidy_one \
        "$clang_tidy" --quiet -p "build/$preset" --warnings-as-errors='*' "${args[@]}"
}

status=0
run native -- "${native_files[@]}" || status=1
run windows "${windows_args[@]}" -- "${windows_files[@]}" || status=1

elapsed=$((SECONDS - start))
if [ $status -ne 0 ]; then
    echo "tidy: clang-tidy found problems (above)" >&2
    exit 1
fi
echo "tidy: ${#native_files[@]} native and ${#windows_files[@]} Windows sources are clean (${elapsed} s)"
