#!/usr/bin/env bash
# The format check and clang-tidy take the same files in a clone (listed by
# git) as in a source export without .git (listed by find):
#   - in a clone, the lists come from git (git must be installed);
#   - a copy of the tree without .git lists with find and gets the same
#     files, for scripts/format.sh and scripts/tidy.sh alike;
#   - so does such a copy unpacked inside another git repository, whose git
#     would otherwise list the copy's files as the outer repository sees them;
#   - the format check runs in the copy and names the way it listed them.
# Run in an export itself, the tree's own lists are the find lists, and the
# copies must still agree with them.
#
# Usage: tests/scripts/source_files_test.sh   (the test command runs it first)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$repo"

failures=0
fail() { printf 'FAIL  %s\n' "$*"; failures=$((failures + 1)); }
pass() { printf 'ok    %s\n' "$*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrovan-source-files.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The tree's own lists are the reference.
scripts/format.sh --list >"$work/format.reference"
scripts/tidy.sh --list >"$work/tidy.reference"
own_way=$(scripts/source-files.sh --which)
if [ -e .git ]; then
    if [ "$own_way" = git ]; then
        pass "this clone lists its files with git"
    else
        fail "this clone lists its files with $own_way, not git (is git installed?)"
    fi
else
    pass "this tree has no .git (a source export): its lists come from $own_way"
fi

# A copy without .git and the build's output, as a source export holds it.
copy_tree() {  # destination
    mkdir -p "$1"
    tar -C "$repo" --exclude=./.git --exclude=./build --exclude=./dist -cf - . | tar -C "$1" -xf -
}

# Every case: where the copy goes, and what to set up around it first.
outer=$work/outer-repository
cases=(
    "a copy without .git|$work/export|"
    "a copy without .git inside another git repository|$outer/unpacked/export|outer"
)
for case in "${cases[@]}"; do
    IFS='|' read -r name tree setup <<<"$case"
    if [ "$setup" = outer ]; then
        git init -q "$outer"
        # Tracked in the outer repository, so that its git would list them.
        copy_tree "$tree"
        git -C "$outer" add unpacked
    else
        copy_tree "$tree"
    fi
    way=$(cd "$tree" && scripts/source-files.sh --which)
    if [ "$way" = find ]; then
        pass "$name: lists its files with find"
    else
        fail "$name: lists its files with $way, not find"
    fi
    for script in format tidy; do
        if (cd "$tree" && "scripts/$script.sh" --list) | cmp -s - "$work/$script.reference"; then
            pass "$name: scripts/$script.sh takes the same $(wc -l <"$work/$script.reference") files as this tree"
        else
            fail "$name: scripts/$script.sh takes other files than this tree:"
            (cd "$tree" && "scripts/$script.sh" --list) | diff "$work/$script.reference" - | sed 's/^/      /' || true
        fi
    done
done

# The format check itself, in the plain copy.
if output=$(cd "$work/export" && scripts/format.sh --check 2>&1) &&
    grep -qx "format: no git clone here: the files are listed with find" <<<"$output" &&
    grep -qx "format: $(wc -l <"$work/format.reference") files are formatted" <<<"$output"; then
    pass "the format check passes in the copy and says that find listed the files"
else
    fail "the format check in the copy: $output"
fi

if [ $failures -ne 0 ]; then
    echo "source files test: $failures check(s) failed" >&2
    exit 1
fi
echo "source files test: all checks passed"
