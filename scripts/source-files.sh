#!/usr/bin/env bash
# Lists the project's files that match the given patterns, one per line,
# relative to the project's root and sorted bytewise. A pattern has the form
# DIR/*.EXT and matches at any depth below DIR.
#
# In a git work tree whose root is the project's (a clone), the list is what
# git tracks or would track there: tracked files and untracked ones that are
# not ignored. Anywhere else (a source export without .git, an export
# unpacked inside another repository, a machine without git) it is what
# find sees below each DIR. The two agree in a clone because nothing below
# src/ or tests/ is ignored; tests/scripts/source_files_test.sh checks that.
#
# Usage: scripts/source-files.sh [--by git|find|auto] PATTERN...
#   --by auto (default): git where it can list the files, else find
#   --by git / --by find: that way only (git fails outside a clone)
# With --which, prints only the way that auto would take (git or find).
set -euo pipefail
cd "$(dirname "$0")/.."

die() { printf 'source-files: %s\n' "$*" >&2; exit 2; }

by=auto
which_only=0
while [ $# -gt 0 ]; do
    case "$1" in
        --by)
            [ $# -ge 2 ] || die "--by needs git, find or auto"
            by=$2
            shift 2
            ;;
        --which)
            which_only=1
            shift
            ;;
        --*) die "unknown option $1" ;;
        *) break ;;
    esac
done
case "$by" in git | find | auto) ;; *) die "--by needs git, find or auto, not $by" ;; esac

# True in a clone: git runs, and its work tree's root is this directory. An
# empty prefix means the current directory is the root; an export inside
# another repository gets "path/to/export/" and falls to find.
own_git_tree() {
    local prefix
    command -v git >/dev/null 2>&1 || return 1
    prefix=$(git rev-parse --show-prefix 2>/dev/null) || return 1
    [ -z "$prefix" ]
}

if [ "$by" = auto ]; then
    if own_git_tree; then by=git; else by=find; fi
fi
if [ $which_only -eq 1 ]; then
    printf '%s\n' "$by"
    exit 0
fi
[ $# -gt 0 ] || die "no pattern given"

directories=()
find_tests=()
for pattern in "$@"; do
    [[ $pattern =~ ^[A-Za-z0-9_.-]+/\*\.[A-Za-z0-9]+$ ]] || die "pattern $pattern is not of the form DIR/*.EXT"
    directories+=("${pattern%%/*}")
    [ ${#find_tests[@]} -eq 0 ] || find_tests+=(-o)
    find_tests+=(-path "$pattern")
done

case "$by" in
    git)
        own_git_tree || die "not the root of a git work tree (or git is missing): cannot list files with git"
        # A file deleted but not yet committed is still in the index: only
        # files that exist are listed, as find would.
        git ls-files --cached --others --exclude-standard -- "$@" |
            while IFS= read -r file; do [ ! -f "$file" ] || printf '%s\n' "$file"; done
        ;;
    find)
        mapfile -t roots < <(printf '%s\n' "${directories[@]}" | sort -u)
        for root in "${roots[@]}"; do
            [ -d "$root" ] || continue
            # find's -path lets * match "/" too, as git's pathspec does.
            find "$root" -type f \( "${find_tests[@]}" \)
        done
        ;;
esac | LC_ALL=C sort -u
