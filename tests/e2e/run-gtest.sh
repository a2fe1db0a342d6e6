#!/usr/bin/env bash
# Runs a GoogleTest program under Wine and passes only when every test that
# its filter selects ran to its end and passed.
#
# Wine's exit status alone cannot be trusted: a test program that crashes, or
# that something ends early, sometimes leaves with status 0, and every test
# after that point never runs. So the outcome comes from evidence that only
# a complete run leaves behind: the program's XML report (written by
# GoogleTest after the last test) must exist and be complete, and must list
# every test that --gtest_list_tests names for the same arguments, each with
# status "run", result "completed" and no failure.
#
# Usage: run-gtest.sh PROGRAM.exe [GTEST ARGUMENTS...]
# Needs WINEPREFIX and the rest of the Wine environment (ctest sets them).
set -euo pipefail
program=$1
shift

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrovan-gtest.XXXXXXXX")
trap 'rm -rf -- "$work"' EXIT
report=$work/report.xml

fail() {
    printf 'run-gtest: FAILED: %s: %s\n' "$(basename "$program")" "$*" >&2
    exit 1
}

# The tests the arguments select, as "Suite.Name" lines. The listing names
# a suite on a line of its own ("Suite.") and each of its tests indented
# below it; Wine's console adds CR before LF.
wine "$program" --gtest_list_tests "$@" >"$work/list.txt" || fail "cannot list the tests (status $?)"
tr -d '\r' <"$work/list.txt" | awk '
    /^[^ ]/ { suite = $1; next }
    /^  [^ ]/ { name = $1; if (name !~ /^DISABLED_/ && suite !~ /^DISABLED_/) print suite name }
' | sort >"$work/expected.txt"
[ -s "$work/expected.txt" ] || fail "the arguments select no test: $*"

status=0
wine "$program" "$@" --gtest_output="xml:$(winepath -w "$report")" || status=$?

[ -f "$report" ] || fail "no XML report: the program ended before its last test (status $status)"
tr -d '\r' <"$report" >"$work/report.txt"
grep -q '^</testsuites>$' "$work/report.txt" || fail "the XML report is incomplete (status $status)"

# One line per test case in GoogleTest's report:
#   <testcase name="N" ... status="run" result="completed" ... classname="S" />
# A case with children (a failure) ends in ">" instead of "/>".
attribute() { sed -n "s/.* $1=\"\\([^\"]*\\)\".*/\\1/p"; }
: >"$work/completed.txt"
while IFS= read -r line; do
    name=$(attribute name <<<"$line")
    suite=$(attribute classname <<<"$line")
    state=$(attribute status <<<"$line")/$(attribute result <<<"$line")
    if [ "$state" = run/completed ] && [[ $line == */\> ]]; then
        printf '%s.%s\n' "$suite" "$name" >>"$work/completed.txt"
    else
        printf 'run-gtest: %s.%s: %s%s\n' "$suite" "$name" "$state" \
            "$([[ $line == */\> ]] || echo ', with failures')" >&2
    fi
done < <(grep '^ *<testcase ' "$work/report.txt")
sort -o "$work/completed.txt" "$work/completed.txt"

missing=$(comm -23 "$work/expected.txt" "$work/completed.txt" | head -n 20 | tr '\n' ' ')
[ -z "$missing" ] || fail "these selected tests did not run or did not pass: $missing(status $status)"
cmp -s "$work/expected.txt" "$work/completed.txt" ||
    fail "the report lists tests that were not selected, or one test twice (status $status)"
[ "$status" -eq 0 ] || fail "every test passed, but the program exited with status $status"
printf 'run-gtest: %s: all %d selected tests ran and passed\n' "$(basename "$program")" \
    "$(wc -l <"$work/expected.txt")"
