#!/usr/bin/env bash
# Formats every C++ file under src/ and tests/ in place with clang-format and
# the checked-in .clang-format. With --check, changes nothing and fails,
# naming the files, when any file differs from what clang-format makes of it.
# find lists them, so that a clone and a source export without .git take the
# same files (nothing below src/ or tests/ is ignored or generated).
#
# Usage: scripts/format.sh            (format in place)
#        scripts/format.sh --check    (what the test command runs)
#        scripts/format.sh --list     (prints the files, changes nothing)
set -euo pipefail
cd "$(dirname "$0")/.."

mode=fix
case "${1:-}" in
    "") ;;
    --check) mode=check ;;
    --list) mode=list ;;
    *) echo "usage: $0 [--check|--list]" >&2; exit 2 ;;
esac

mapfile -t files < <(find src tests -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort)
[ ${#files[@]} -gt 0 ] || { echo "format: no C++ files found" >&2; exit 1; }
if [ $mode = list ]; then
    printf '%s\n' "${files[@]}"
    exit 0
fi

clang_format=${CLANG_FORMAT:-clang-format}
command -v "$clang_format" >/dev/null 2>&1 || { echo "format: $clang_format not found (scripts/install-deps.sh installs it)" >&2; exit 1; }

if [ $mode = fix ]; then
    "$clang_format" -i --style=file "${files[@]}"
    echo "format: formatted ${#files[@]} files"
    exit 0
fi

differing=()
for file in "${files[@]}"; do
    "$clang_format" --style=file "$file" | cmp -s - "$file" || differing+=("$file")
done
if [ ${#differing[@]} -gt 0 ]; then
    echo "format: these files differ from clang-format's output (run scripts/format.sh):" >&2
    printf '  %s\n' "${differing[@]}" >&2
    exit 1
fi
echo "format: ${#files[@]} files are formatted"
