#!/usr/bin/env bash
# Soak run of the end-to-end tests under load: runs them RUNS times (default
# 20) while one busy loop per core keeps the machine loaded, prints each
# run's result and, last, the runs, the failures and the tool starts that the
# runs made. A tool for developers: scripts/test.sh does not run it.
#
# Usage: scripts/soak.sh [RUNS]
#
# It builds the windows preset, makes a prefix of its own with the build's
# stand-ins (build/soak/prefix), then runs e2e_tests.exe as ctest's e2e and
# e2e_cp936 entries do, one after the other, and judges each run as ctest
# does: GoogleTest's closing PASSED line, which a crashed or cut-short run
# never prints, and no FAILED line.
# The stand-ins append one line per start to a tally file (STANDIN_TALLY),
# so the starts counted are the tools that did start, the program's and the
# tests' own. The busy loops are stopped when the script ends, and by `timeout` should it be killed. A
# failed run's test output is kept in build/soak/; the exit status is 1 when
# any run failed.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-20}
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "usage: scripts/soak.sh [RUNS]" >&2; exit 2; }

cmake --preset windows >/dev/null
cmake --build --preset windows >/dev/null

build=$PWD/build/windows
out=$PWD/build/soak
rm -rf "$out"
mkdir -p "$out"
tests/e2e/make-prefix.sh "$out/prefix" "$build/rundll32_standin.exe" "$build/pnputil_standin.exe" >/dev/null

export WINEPREFIX=$out/prefix WINEDEBUG=-all WINEDLLOVERRIDES=rundll32.exe,pnputil.exe=n
tally=$out/tally.txt
export STANDIN_TALLY="Z:${tally//\//\\}"  # Wine's drive Z: is the root

load=()
stop_load() {
    for pid in "${load[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap stop_load EXIT
cores=$(nproc)
for ((core = 0; core < cores; core++)); do
    timeout $((runs * 900)) bash -c 'while :; do :; done' &
    load+=($!)
done
echo "soak: $runs runs of the end-to-end tests, $cores busy loops beside them"

failures=0
starts=0
begin=$SECONDS
for ((run = 1; run <= runs; run++)); do
    : >"$tally"
    started=$SECONDS
    failed=()
    # As ctest runs them: the Chinese cases with code page 936, the rest with 1252.
    for suite in "C:-*Cp936*" "zh_CN.UTF-8:*Cp936*"; do
        locale=${suite%%:*}
        log=$out/run-$run-${locale%%.*}.log
        (cd "$build" && LC_ALL=$locale wine ./e2e_tests.exe --gtest_filter="${suite#*:}") >"$log" 2>&1 || true
        if grep -Eq '^\[  PASSED  \] [1-9][0-9]* tests?\.' "$log" && ! grep -q '^\[  FAILED  \]' "$log"; then
            rm -f "$log"
        else
            # GoogleTest's "[  FAILED  ] Suite.Test" lines (Wine's output has CR LF line ends).
            mapfile -t -O "${#failed[@]}" failed < <(tr -d '\r' <"$log" |
                sed -n 's/^\[  FAILED  \] \([^ ,]*\.[^ ,]*\).*/\1/p' | sort -u)
            [ ${#failed[@]} -gt 0 ] || failed+=("e2e_tests.exe with LC_ALL=$locale (no test named; see $log)")
        fi
    done
    count=$(wc -l <"$tally")
    starts=$((starts + count))
    if [ ${#failed[@]} -eq 0 ]; then
        echo "run $run/$runs: passed, $count tool starts, $((SECONDS - started)) s"
    else
        failures=$((failures + 1))
        echo "run $run/$runs: FAILED, $count tool starts, $((SECONDS - started)) s: ${failed[*]}"
    fi
done

echo "soak: runs $runs, failures $failures, tool starts $starts, $((SECONDS - begin)) s (logs of failed runs in build/soak/)"
[ "$failures" -eq 0 ]
