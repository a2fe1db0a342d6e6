#!/usr/bin/env bash
# Benchmarks (not tests: nothing here passes or fails on a time).
#
#   parser  the time of one listing parse, for listings of 5,000 and 50,000
#           blocks (Google Benchmark, host Release build); further arguments
#           go to it
#   e2e     the whole run under Wine at scale: 1,000 queues, 100 of them on
#           the product's driver, and a driver store of 5,000 blocks, 50 of
#           them the product's; the program's wall time beside that of a bare
#           launcher that starts the same command lines, and the children the
#           program started against the least the job needs
#   growth  the same harness with the children held at 10 queues and 5
#           packages, among 100, 1,000 and 10,000 queues and 500, 5,000 and
#           50,000 blocks: the program's own time (program minus launcher)
#           per size
#   detection  the detection script's driver store read (every published
#           INF file read and its [Version] parsed) over 300 generated INFs
#           of 11.8 MB, and over each of the costliest INF files that the
#           tests build (many tokens over several strings sections, a long
#           DriverVer, many repeated keys) and of the reads that must grow
#           with the file's size (four [Version] fields of 1,365 tokens over
#           101 and 301 strings sections; another maker's 4.5 MB INF of
#           3,000 models in 26 strings sections), in a fresh pwsh and then warm;
#           needs PowerShell 7 (.tools/pwsh, where the .NET SDK is); further
#           arguments go to tests/bench/inf_read_bench.ps1 (-Count N,
#           -Rounds N)
#   detection-wine  the whole detection script as an engine runs it, in
#           PowerShell 7 for Windows under Wine (tests/detection/wine/
#           pwsh-win.sh) on a prefix whose C:\windows\inf holds 300
#           published INF files (COUNT=N for another number) and no product:
#           its wall time beside that of the script as it was at BASELINE (a
#           git revision, default main) and of a bare "pwsh.exe -Command
#           exit", in one hyperfine run;
#           needs what install-deps.sh lays out in .tools/windows (where the
#           .NET SDK is)
#
# Usage: scripts/bench.sh [parser|e2e|growth|detection|detection-wine|all] [ARGS...]   (default: all)
#        ROUNDS=5 scripts/bench.sh e2e     more rounds than the default 3
#
# The Wine parts seed a throwaway prefix (build/e2e-bench/prefix, with the
# stand-in tools of the test bed) before every run, and time each run from
# outside with hyperfine: from the start of "wine PROGRAM" to its end, the
# same way for the program and for the launcher. Seeding is not timed. Each
# figure is the best of ROUNDS runs; hyperfine's summary gives the mean and
# range as the spread.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

part=${1:-all}
[ $# -gt 0 ] && shift
case "$part" in
    parser | e2e | growth | detection | detection-wine | all) ;;
    *)
        echo "usage: $0 [parser|e2e|growth|detection|detection-wine|all] [ARGS...]" >&2
        exit 2
        ;;
esac
rounds=${ROUNDS:-3}

scripts/install-deps.sh

bench_parser() {
    cmake --preset bench
    cmake --build --preset bench
    build/bench/package_listing_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
}

# ---------------------------------------------------------------------------
# The Wine parts.

driver_name='Kestrovan RX3617LQ PCL'
printers_key='HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Print\Printers'
driver_key="HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Environments\\Windows x64\\Drivers\\Version-3\\$driver_name"
program=build/windows/kestrovan-uninstall.exe
launcher=build/windows/bench_launcher.exe
stage_timer=build/windows/bench_stage_timer.exe
work=$repo/build/e2e-bench

wine_ready=0
wine_setup() {
    [ $wine_ready -eq 1 ] && return
    cmake --preset windows >/dev/null
    cmake --build --preset windows --target kestrovan-uninstall rundll32_standin pnputil_standin \
        bench_launcher bench_stage_timer
    export WINEDEBUG=-all WINEPREFIX=$work/prefix
    unset WINEDLLOVERRIDES
    mkdir -p "$work"
    tests/e2e/make-prefix.sh "$WINEPREFIX" build/windows/rundll32_standin.exe build/windows/pnputil_standin.exe
    # One server for the whole benchmark, so that no run pays for starting it.
    wineserver -p
    trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
    log_windows=$(winepath -w "$work/calls.log")
    store_windows=$(winepath -w "$work/store.txt")
    commands_windows=$(winepath -w "$work/commands.txt")
    registry_windows=$(winepath -w "$work/registry.reg")
    wine_ready=1
}

# Registry text that replaces the printers key by QUEUES queues, every
# (QUEUES / SELECTED)th of them on the product's driver and the others on
# look-alike and unrelated drivers, and puts the product's driver key back.
# ASCII only, CR LF, one "wine regedit /S" import.
write_registry_seed() {  # file queues selected
    # Key names through the environment: awk -v would take their backslashes
    # for escapes.
    root=$printers_key drv=$driver_key product=$driver_name awk -v n="$2" -v k="$3" 'BEGIN {
        root = ENVIRON["root"]; drv = ENVIRON["drv"]; product = ENVIRON["product"]
        split("Generic / Text Only|Contoso LaserJet 4|" product "6|Fabrikam Color 900", others, "|")
        printf "REGEDIT4\r\n\r\n[-%s]\r\n\r\n[-%s]\r\n\r\n[%s]\r\n\r\n", root, drv, root
        step = int(n / k)
        for (i = 0; i < n; i++) {
            driver = i % step == int(step / 2) ? product : others[i % 4 + 1]
            printf "[%s\\Queue %05d]\r\n\"Printer Driver\"=\"%s\"\r\n\"Port\"=\"LPT1:\"\r\n\r\n", root, i, driver
        }
        printf "[%s]\r\n\r\n", drv
    }' >"$1"
}

# The stand-in driver store: BLOCKS blocks in the layout of the Chinese
# listing (labels and blanks as in tests/listing_fixture.h and
# scripts/demo.sh; code page 936, CR LF), every (BLOCKS / PRODUCTS)th the
# product's package with its own oem<N>.inf, the others other makers'
# packages and the maker's own in another class or version.
write_store_seed() {  # file blocks products
    awk -v n="$2" -v k="$3" 'BEGIN {
        split("Contoso Imaging|Fabrikam Print Systems|Northwind Traders|Litware Devices", makers, "|")
        printf "Microsoft PnP 工具\r\n\r\n"
        step = int(n / k)
        for (i = 0; i < n; i++) {
            maker = makers[i % 4 + 1]; class = "打印机"; version = "03/14/2025 286.123.0.1"
            if (i % step == int(step / 2)) maker = "Kestrovan"
            else if (i % 10 == 3) { maker = "Kestrovan"; class = "图像设备" }
            else if (i % 10 == 7) { maker = "Kestrovan"; version = "03/14/2025 286.122.0.9" }
            else if (i % 3 == 0) class = "图像设备"
            printf "发布名称 :            oem%d.inf\r\n", i + 1
            printf "驱动程序包提供程序 :  %s\r\n", maker
            printf "类:                     %s\r\n", class
            printf "驱动程序版本和日期 :  %s\r\n", version
            printf "签名者姓名 :          Test Signing Authority\r\n\r\n"
        }
    }' | iconv -f UTF-8 -t GBK >"$1"
}

reseed() {
    cp "$work/store.seed" "$work/store.txt"
    wine regedit /S "$registry_windows"
}

# Runs "wine ARGS..." as the program under test runs: code page 936 (the
# listing's markers), the stand-ins, standard output to a file, standard
# input from /dev/null.
run_wine() {
    if ! LC_ALL=zh_CN.UTF-8 WINEDLLOVERRIDES=rundll32.exe,pnputil.exe=n \
        STANDIN_LOG="$log_windows" STANDIN_PNPUTIL_STORE="$store_windows" \
        wine "$@" >"$work/stdout.txt" 2>"$work/stderr.txt" </dev/null; then
        echo "bench: wine $* failed:" >&2
        cat "$work/stderr.txt" >&2
        exit 1
    fi
}

# What the program ran, in its order: the report's deletion command lines
# (queues, then the driver), the listing, then the package deletions.
command_lines() {  # report
    local lines
    lines=$(tr -d '\r' <"$1")
    grep -a '^rundll32 printui\.dll,PrintUIEntry ' <<<"$lines" || true
    echo 'pnputil -e'
    grep -a '^pnputil -d ' <<<"$lines" || true
}

seconds() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }

# Checks the last timed run of the program or of the launcher, if there was
# one since the last check: it must have started what the untimed first run
# of the program did. hyperfine runs it before each run (--prepare, with the
# reseed) and measure() once more after the last.
check_run() {  # program|launcher
    local out=$work/stdout-$1.txt log=$work/calls-$1.log started
    [ -f "$out" ] || return 0
    started=$(wc -l <"$log")
    if [ "$1" = program ]; then
        command_lines "$out" >"$work/commands.round"
        if [ "$started" != "$children" ] || ! cmp -s "$work/commands.round" "$work/commands.txt"; then
            echo "bench: a timed run of the program started other children than the first run" \
                "($started, not $children); its command lines differ so:" >&2
            diff "$work/commands.txt" "$work/commands.round" | head -n 20 >&2 || true
            grep -a -- '^-1' "$out" >/dev/null && echo "bench: a tool could not be started (status -1)" >&2
            return 1
        fi
    elif [ "$started" != "$(wc -l <"$work/commands.txt")" ]; then
        echo "bench: the launcher started $started of $(wc -l <"$work/commands.txt") command lines" >&2
        return 1
    fi
    rm -f "$out"
    : >"$log"
}

# Measures one machine state. Sets best_program, best_launcher (µs),
# children and least, and prints hyperfine's summary.
measure() {  # queues selected blocks products
    local queues=$1 selected=$2 blocks=$3 products=$4
    wine_setup >/dev/null
    write_registry_seed "$work/registry.reg" "$queues" "$selected"
    write_store_seed "$work/store.seed" "$blocks" "$products"
    least=$((selected + (selected > 0 ? 1 : 0) + 1 + products))

    # A first run of the program, not timed, records what it starts: the
    # launcher starts the same command lines, and every timed run of the
    # program must start them again.
    reseed
    : >"$work/calls.log"
    run_wine "$program"
    children=$(wc -l <"$work/calls.log")
    command_lines "$work/stdout.txt" >"$work/commands.txt"

    # hyperfine times ROUNDS runs of each, every run on a fresh seed, both
    # started as run_wine starts them. Its runs of one command come one after
    # the other, so the machine's load can differ between the two series:
    # the summary's ranges show how much.
    local kind command commands=()
    for kind in program launcher; do
        command="LC_ALL=zh_CN.UTF-8 WINEDLLOVERRIDES=rundll32.exe,pnputil.exe=n"
        command+=" STANDIN_LOG=$(printf '%q' "$(winepath -w "$work/calls-$kind.log")")"
        command+=" STANDIN_PNPUTIL_STORE=$(printf '%q' "$store_windows") wine"
        if [ $kind = program ]; then command+=" $(printf '%q' "$program")"; else command+=" $(printf '%q ' "$launcher" "$commands_windows")"; fi
        command+=" >$(printf '%q' "$work/stdout-$kind.txt") 2>$(printf '%q' "$work/stderr-$kind.txt") </dev/null"
        : >"$work/calls-$kind.log"
        rm -f "$work/stdout-$kind.txt"
        commands+=(--prepare "check_run $kind && reseed >/dev/null 2>&1" -n "$kind" "$command")
    done
    export work children registry_windows store_windows
    export -f check_run command_lines reseed
    hyperfine --shell bash --style basic --runs "$rounds" --export-csv "$work/times.csv" "${commands[@]}" |
        sed 's/^/  /'
    check_run program
    check_run launcher
    # The CSV's columns: command,mean,stddev,median,user,system,min,max (seconds).
    best_program=$(awk -F, '$1 == "program" { printf "%d", $7 * 1e6 }' "$work/times.csv")
    best_launcher=$(awk -F, '$1 == "launcher" { printf "%d", $7 * 1e6 }' "$work/times.csv")
}

# The same state once more, for the program's own stages timed inside it.
stages() {
    reseed
    run_wine "$stage_timer"
    printf '  stages (best of 5, in one process): %s\n' "$(grep -a '^scan ' "$work/stderr.txt")"
}

machine() {
    printf 'machine: %s cores, %s, load average %s\n' "$(nproc)" "$(wine --version 2>/dev/null)" "$(cut -d' ' -f1-3 /proc/loadavg)"
}

bench_e2e() {
    echo "== e2e: 1,000 queues (100 on the product's driver), 5,000 blocks (50 the product's); best of $rounds"
    machine
    measure 1000 100 5000 50
    stages
    printf '  program   %s s\n' "$(seconds "$best_program")"
    printf '  launcher  %s s\n' "$(seconds "$best_launcher")"
    printf '  ratio     %s\n' "$(awk -v p="$best_program" -v l="$best_launcher" 'BEGIN { printf "%.4f", p / l }')"
    printf '  children  %s started, %s the least (100 queues + 1 driver + 1 listing + 50 packages)\n' "$children" "$least"
}

bench_growth() {
    echo "== growth: 10 queues on the product's driver, 5 product packages; best of $rounds"
    machine
    local sizes=("100 500" "1000 5000" "10000 50000") size queues blocks own previous=
    local table=()
    for size in "${sizes[@]}"; do
        read -r queues blocks <<<"$size"
        echo "- $queues queues, $blocks blocks"
        measure "$queues" 10 "$blocks" 5
        stages
        own=$((best_program - best_launcher))
        local growth=-
        [ -n "$previous" ] && growth=$(awk -v a="$own" -v b="$previous" 'BEGIN { if (b > 0) printf "x%.1f", a / b; else print "-" }')
        table+=("$(printf '%6s %6s  %8s  %8s  %8s  %6s  %s/%s' "$queues" "$blocks" "$(seconds "$best_program")" \
            "$(seconds "$best_launcher")" "$(seconds "$own")" "$growth" "$children" "$least")")
        previous=$own
    done
    echo "queues blocks   program  launcher       own  growth  children/least (seconds)"
    printf '%s\n' "${table[@]}"
}

bench_detection() {
    if [ ! -x .tools/pwsh/pwsh ]; then
        echo "bench: detection skipped: no PowerShell 7 in .tools/pwsh (install-deps.sh installs it where the .NET SDK is)"
        return 0
    fi
    POWERSHELL_TELEMETRY_OPTOUT=1 POWERSHELL_UPDATECHECK=Off \
        .tools/pwsh/pwsh -NoProfile -NonInteractive -File tests/bench/inf_read_bench.ps1 -Rounds "$rounds" "$@"
}

bench_detection_wine() {
    if [ ! -f .tools/windows/pwsh/pwsh.exe ]; then
        echo "bench: detection-wine skipped: no PowerShell 7 for Windows in .tools/windows (install-deps.sh lays it out where the .NET SDK is)"
        return 0
    fi
    local count=${COUNT:-300} bench=$repo/build/detection-wine-bench
    cmake --preset windows >/dev/null
    cmake --build --preset windows --target rundll32_standin pnputil_standin
    export WINEDEBUG=-all WINEPREFIX=$bench/prefix
    unset WINEDLLOVERRIDES
    mkdir -p "$bench"
    tests/detection/wine/make-prefix.sh "$WINEPREFIX" build/windows/rundll32_standin.exe build/windows/pnputil_standin.exe
    (cd "$WINEPREFIX/drive_c" && wine reg add 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Print\Printers' /f >/dev/null)
    .tools/pwsh/pwsh -NoProfile -NonInteractive -File tests/bench/inf_read_bench.ps1 -Count "$count" \
        -WriteTo "$WINEPREFIX/drive_c/windows/inf"
    wineserver -p
    trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

    local pwsh_win=$repo/tests/detection/wine/pwsh-win.sh script=$repo/deploy/Test-KestrovanRemoved.ps1
    local baseline=${BASELINE:-main} commands=()
    # hyperfine times every command, ROUNDS runs each. A run of a script
    # counts only when it reached its verdict: the grep fails the run, and
    # hyperfine with it, otherwise (it adds a millisecond to seconds).
    check_command() {  # name, script
        local out=$bench/$1.out
        commands+=(-n "$1" "$(printf '%q ' "$pwsh_win" -NoProfile -NonInteractive -ExecutionPolicy Bypass -File "$2")>$(printf '%q' "$out") && tr -d '\r' <$(printf '%q' "$out") | grep -qx $(printf '%q' "$driver_name removed")")
    }
    check_command script "$script"
    if git show "$baseline:deploy/Test-KestrovanRemoved.ps1" >"$bench/baseline.ps1" 2>/dev/null; then
        check_command baseline "$bench/baseline.ps1"
    else
        echo "bench: no deploy/Test-KestrovanRemoved.ps1 at $baseline: timing the script alone"
    fi
    commands+=(-n bare "$(printf '%q ' "$pwsh_win" -NoProfile -NonInteractive -Command exit)>/dev/null")
    hyperfine --shell bash --style basic --runs "$rounds" --export-csv "$bench/times.csv" "${commands[@]}"
    # The CSV's columns: command,mean,stddev,median,user,system,min,max.
    echo "detection script under Wine, PowerShell 7 for Windows, $count published INF files, best of $rounds rounds (seconds; baseline: $baseline)"
    awk -F, '$1 == "script" { script = $7 } $1 == "baseline" { baseline = $7; has = 1 } $1 == "bare" { bare = $7 }
        END { printf "script %.2f  minus bare %.2f", script, script - bare
              if (has) printf "   baseline %.2f  minus bare %.2f", baseline, baseline - bare
              printf "   bare pwsh.exe %.2f\n", bare }' "$bench/times.csv"
}

case "$part" in
    parser) bench_parser "$@" ;;
    detection-wine) bench_detection_wine ;;
    detection) bench_detection "$@" ;;
    e2e) bench_e2e ;;
    growth) bench_growth ;;
    all)
        bench_parser
        bench_e2e
        bench_growth
        bench_detection
        bench_detection_wine
        ;;
esac
