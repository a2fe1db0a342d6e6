#!/usr/bin/env bash
# Runs one command of this project in a fresh, minimal Debian 12 root: the
# way the README's fresh-machine figures for scripts/demo.sh and
# scripts/test.sh were measured, so that anyone can reproduce them. The root
# is what "debootstrap --variant=minbase bookworm" makes (no compiler, no
# cmake, no git, no locales), so the command has to install everything it
# needs from the Debian mirror itself, as on a new machine.
#
# Usage (as root, from any directory of a clone of this project):
#   scripts/fresh-debian-run.sh [--export] [--keep-log] COMMAND...
#   scripts/fresh-debian-run.sh scripts/demo.sh
#   scripts/fresh-debian-run.sh --export scripts/test.sh
#
#   --export    put the tree in as "git archive HEAD" gives it, without .git
#               (a source export); without it, a fresh "git clone" of this
#               clone. Either way it is the committed HEAD: uncommitted
#               changes are not included.
#   --keep-log  keep the log of the command's output even when it succeeds.
#
# COMMAND is run by bash in the project's directory inside the root, as
# root: its words are joined with spaces into one command line (as ssh
# does), so 'KEEP_PREFIX=1 scripts/demo.sh' works as one argument. Its
# environment is only HOME=/root, USER, LOGNAME, SHELL, PATH and TERM=dumb
# (LANG is not set: a minbase root has no locales); nothing of the caller's
# environment gets in. The script prints the command's last 30 lines, the
# command, clone or export, the exit status and the wall-clock time of the
# command, and exits with the command's status (2 on a usage error, 125 when
# it could not set the run up, 130 or 143 when interrupted).
#
# What it makes, and where:
#   /var/tmp/kestrovan-bookworm-minbase   the minimal root, made once by
#       debootstrap and reused (set KESTROVAN_FRESH_CACHE to put it
#       elsewhere; remove it to get a newer one). It is built under a
#       temporary name beside it and renamed when complete, so an
#       interrupted build is never taken for a good one. debootstrap is
#       installed with apt-get if missing, and takes the mirror this
#       machine's apt uses (else deb.debian.org; KESTROVAN_FRESH_MIRROR
#       overrides it). The root's own apt uses that mirror too.
#   /var/tmp/kestrovan-fresh.XXXXXX   one run's copy of that root with the
#       project in /root/kestrovan-uninstall; removed at the end, also when
#       the run is interrupted.
#   /var/tmp/kestrovan-fresh-run.XXXXXX.log   the command's full output. It
#       is kept when the command fails or the run is interrupted, or with
#       --keep-log; after a successful run it is removed. Its path is
#       printed at the start, for "tail -f".
#
# The command runs in private mount and PID namespaces (unshare): /proc,
# /sys (read-only), a /dev of its own (a tmpfs with the usual device nodes,
# its own devpts and /dev/shm) are mounted into the root there and nowhere
# else, so nothing of them is ever visible on this machine, and the
# machine's /dev is not shared with the command. Any process that the
# command leaves running is stopped when it ends; the mounts are unmounted
# (lazily if busy), and the script checks with findmnt that none is left
# before it removes the copy. It changes nothing in this clone (git only
# reads it) and removes nothing but its own copy and an unfinished root.
#
# scripts/test.sh and CI do not run this script: it is for measuring, and it
# needs root. The first run downloads the root (a minute or two); each run
# downloads and installs the project's dependencies in its copy again.
set -euo pipefail

PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH
umask 022

me=fresh-debian-run
tail_lines=30
work_base=/var/tmp
project_name=kestrovan-uninstall
dir_in_root=/root/$project_name
suite=bookworm

usage() {
    cat <<EOF
usage: scripts/fresh-debian-run.sh [--export] [--keep-log] COMMAND...
Runs COMMAND (e.g. scripts/demo.sh) as root with bash in a fresh copy of a
minimal Debian 12 root (debootstrap --variant=minbase), in a fresh clone of
this project's committed HEAD, or with --export in "git archive HEAD" of it.
--keep-log keeps the command's log even when it succeeds. Run it as root.
Cache of the minimal root: \${KESTROVAN_FRESH_CACHE:-/var/tmp/kestrovan-bookworm-minbase}
EOF
}

say() { printf '%s: %s\n' "$me" "$*"; }
fail() {
    printf '%s: error: %s\n' "$me" "$*" >&2
    exit 125
}

export_tree=0
keep_log=0
while [ $# -gt 0 ]; do
    case $1 in
        --export) export_tree=1 ;;
        --keep-log) keep_log=1 ;;
        -h | --help)
            usage
            exit 0
            ;;
        --)
            shift
            break
            ;;
        -*)
            printf '%s: unknown option: %s\n' "$me" "$1" >&2
            usage >&2
            exit 2
            ;;
        *) break ;;
    esac
    shift
done
if [ $# -eq 0 ]; then
    usage >&2
    exit 2
fi
command_line=$*
if [ "$(id -u)" -ne 0 ]; then
    printf '%s: run this as root (it runs debootstrap, mount and chroot)\n' "$me" >&2
    exit 2
fi

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

cache=${KESTROVAN_FRESH_CACHE:-/var/tmp/kestrovan-bookworm-minbase}
cache=${cache%/}
case $cache in
    /?*) ;;
    *) fail "KESTROVAN_FRESH_CACHE must be an absolute path other than /: '$cache'" ;;
esac
case /$cache/ in
    */../* | */./*) fail "KESTROVAN_FRESH_CACHE must not contain . or .. components: '$cache'" ;;
esac
[ -d "$(dirname "$cache")" ] || fail "the directory for the cached root does not exist: $(dirname "$cache")"

for tool in git unshare chroot mount umount findmnt mknod tar cp; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is needed on this machine"
done

# git only reads this clone: no global or system configuration of this
# machine (nothing of it should shape the copy), no optional index writes.
git_clean() { GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git "$@"; }
git_ro() { GIT_OPTIONAL_LOCKS=0 git_clean -c safe.directory="$repo" -C "$repo" "$@"; }
head=$(git_ro rev-parse --verify -q 'HEAD^{commit}') ||
    fail "$repo is not a git clone with a commit (the run puts its committed HEAD into the root)"
short_head=$(git_ro rev-parse --short HEAD)
branch=$(git_ro symbolic-ref -q --short HEAD || true)
uncommitted=$(git_ro status --porcelain | wc -l)

# ---------------------------------------------------------------------------
# Cleanup. Everything the script removes goes through remove_tree, which
# only takes its own run directory or an unfinished root next to the cache.

work=
partial=
log=
ns_pid=
cleaned=0

# The mount points at or under $1 as this machine sees them, deepest first.
mounts_under() {
    local target
    findmnt -rn -o TARGET | while read -r target; do
        printf -v target '%b' "$target"
        case $target in
            "$1" | "$1"/*) printf '%s\n' "$target" ;;
        esac
    done | sort -r
}

remove_tree() {
    local dir=$1 target
    [ -n "$dir" ] || return 0
    # what mktemp makes of kestrovan-fresh.XXXXXX and <cache>.partial.XXXXXX
    local x='[[:alnum:]]'
    case $dir in
        "$work_base"/kestrovan-fresh.$x$x$x$x$x$x | "$cache".partial.$x$x$x$x$x$x) ;;
        *)
            printf '%s: refusing to remove %s\n' "$me" "$dir" >&2
            return 1
            ;;
    esac
    [ -e "$dir" ] || return 0
    # Nothing should be mounted here (the namespaces keep their mounts to
    # themselves), but never delete through a mount.
    while read -r target; do
        [ -n "$target" ] || continue
        say "unmounting $target, left mounted" >&2
        umount "$target" 2>/dev/null || umount -l "$target" || true
    done < <(mounts_under "$dir")
    if [ -n "$(mounts_under "$dir")" ]; then
        printf '%s: still mounted under %s, not removing it:\n%s\n' "$me" "$dir" "$(mounts_under "$dir")" >&2
        return 1
    fi
    rm -rf --one-file-system -- "$dir"
}

# A process that has not exited yet (zombies do not count).
alive() {
    local stat
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

# Stops the namespace that ns_run started: TERM to its first process (which
# stops the rest and unmounts), KILL after 20 s. When the first process of
# a PID namespace ends, the kernel ends every other process in it.
stop_namespace() {
    [ -n "$ns_pid" ] || return 0
    local init=
    if alive "$ns_pid"; then
        read -r init _ 2>/dev/null <"/proc/$ns_pid/task/$ns_pid/children" || true
        if [ -n "$init" ]; then
            kill -TERM "$init" 2>/dev/null || true
        else
            kill -KILL "$ns_pid" 2>/dev/null || true # --kill-child ends the namespace
        fi
        for _ in $(seq 100); do
            alive "$ns_pid" || break
            sleep 0.2
        done
        if alive "$ns_pid"; then
            [ -z "$init" ] || kill -KILL "$init" 2>/dev/null || true
            kill -KILL "$ns_pid" 2>/dev/null || true
        fi
    fi
    wait "$ns_pid" 2>/dev/null || true
    ns_pid=
}

cleanup() {
    [ "$cleaned" = 0 ] || return 0
    cleaned=1
    local -
    set +e
    stop_namespace
    remove_tree "$partial" && partial=
    remove_tree "$work" && work=
}

on_exit() {
    local status=$?
    trap '' INT TERM
    cleanup
    [ -z "$work" ] || say "could not remove $work" >&2
    [ -z "$partial" ] || say "could not remove $partial" >&2
    exit "$status"
}
trap on_exit EXIT
on_signal() {
    say "$1; cleaning up" >&2
    [ -z "$log" ] || say "log kept: $log" >&2
    exit "$2"
}
trap 'on_signal interrupted 130' INT
trap 'on_signal terminated 143' TERM

# Runs a command with its output to a file, in new mount and PID namespaces
# with their own /proc: whatever it mounts stays in them and goes with them.
# In the background, so that a signal to this script is handled at once.
ns_run() {
    local out=$1 rc=0
    shift
    unshare --mount --propagation private --pid --fork --mount-proc --kill-child \
        "$@" >"$out" 2>&1 </dev/null &
    ns_pid=$!
    wait "$ns_pid" || rc=$?
    ns_pid=
    return "$rc"
}

now_us() { printf '%s' "${EPOCHREALTIME//[!0-9]/}"; }
seconds() { printf '%d.%d' $(($1 / 1000000)) $(($1 % 1000000 / 100000)); }

# ---------------------------------------------------------------------------
# The cached minimal root.

good_root() {
    [ -x "$1/usr/bin/bash" ] && [ -x "$1/usr/bin/apt-get" ] && [ -x "$1/usr/bin/env" ] &&
        grep -q '^12\.' "$1/etc/debian_version" 2>/dev/null
}

# The first Debian mirror in this machine's apt sources (deb822 .sources
# files, then one-line .list files), security archives left out.
apt_mirror() {
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk '
            function flush() {
                if (types ~ /(^|[ \t])deb([ \t]|$)/ && enabled !~ /no/ && suites !~ /-security/) {
                    n = split(uris, list, /[ \t]+/)
                    for (i = 1; i <= n; i++) if (list[i] != "") print list[i]
                }
                types = ""; uris = ""; suites = ""; enabled = ""; key = ""
            }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            /^[ \t]/ { if (key == "uris") uris = uris " " $0; else if (key == "suites") suites = suites " " $0; next }
            {
                key = tolower(substr($0, 1, index($0, ":") - 1)); value = substr($0, index($0, ":") + 1)
                if (key == "types") types = value
                else if (key == "uris") uris = value
                else if (key == "suites") suites = value
                else if (key == "enabled") enabled = tolower(value)
            }
            END { flush() }' "$file"
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        awk '$1 == "deb" {
                i = 2
                if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
                if ($(i + 1) !~ /-security/) print $i
            }' "$file"
    done
}

pick_mirror() {
    local uri
    if [ -n "${KESTROVAN_FRESH_MIRROR:-}" ]; then
        printf '%s' "$KESTROVAN_FRESH_MIRROR"
        return
    fi
    if grep -qsx 'ID=debian' /etc/os-release; then
        while read -r uri; do
            case $uri in
                http://* | https://*)
                    printf '%s' "${uri%/}"
                    return
                    ;;
            esac
        done < <(apt_mirror)
    fi
    printf '%s' http://deb.debian.org/debian
}

ensure_cache() {
    if [ -e "$cache" ] || [ -L "$cache" ]; then
        good_root "$cache" ||
            fail "$cache is not a complete Debian 12 root; remove it (rm -rf $cache) and run again to make a new one"
        say "minimal root: $cache (cached, Debian $(cat "$cache/etc/debian_version"))"
        return
    fi
    if ! command -v debootstrap >/dev/null 2>&1; then
        say "installing debootstrap with apt-get"
        apt-get update -q >"$work/apt.log" 2>&1 &&
            DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >>"$work/apt.log" 2>&1 ||
            {
                tail -n "$tail_lines" "$work/apt.log" >&2
                fail "could not install debootstrap"
            }
    fi
    local mirror started
    mirror=$(pick_mirror)
    partial=$(mktemp -d "$cache.partial.XXXXXX")
    chmod 0755 "$partial"
    say "making the minimal root once: debootstrap --variant=minbase $suite from $mirror into $partial (a minute or two)"
    started=$(now_us)
    if ! ns_run "$work/debootstrap.log" debootstrap --variant=minbase "$suite" "$partial" "$mirror"; then
        tail -n "$tail_lines" "$work/debootstrap.log" >&2
        fail "debootstrap failed (its last lines are above); set KESTROVAN_FRESH_MIRROR to use another mirror"
    fi
    good_root "$partial" || fail "debootstrap finished but $partial is not a complete Debian 12 root"
    if mv -T -- "$partial" "$cache" 2>/dev/null; then
        partial=
        say "minimal root: $cache (made in $(seconds $(($(now_us) - started))) s, Debian $(cat "$cache/etc/debian_version"))"
    elif good_root "$cache"; then
        say "another run made $cache meanwhile; using that one"
        remove_tree "$partial" && partial=
    else
        fail "could not rename $partial to $cache"
    fi
}

# ---------------------------------------------------------------------------
# Inside the namespaces (the process with PID 1 there): mounts /proc, /sys
# and /dev into the root, runs the command in it, records its status and
# time in the run directory, stops what it left running and unmounts.
# shellcheck disable=SC2317 # written out with declare -f and run from there
inside() {
    local root=$1 state=$2 dir=$3 line=$4
    local cmd_pid= status started others=0 node name major minor target

    note() { printf '%s\n' "$*" >>"$state/notes"; }

    put() { # mount point in the root, type, options
        mkdir -p "$root$1" && mount -t "$2" -o "$3" "$2" "$root$1"
    }

    count_others() { # processes in this namespace besides this one, zombies not counted
        local p stat
        others=0
        for p in /proc/[0-9]*; do
            [ "${p#/proc/}" != 1 ] || continue
            read -r stat 2>/dev/null <"$p/stat" || continue
            stat=${stat##*) }
            [ "${stat%% *}" = Z ] || others=$((others + 1))
        done
    }

    stop_others() {
        count_others
        [ "$others" -gt 0 ] || return 0
        note "stopped $others process(es) left running in the root"
        kill -TERM -1 2>/dev/null
        for _ in $(seq 20); do
            sleep 0.25
            count_others
            [ "$others" -gt 0 ] || return 0
        done
        kill -KILL -1 2>/dev/null
        sleep 0.5
    }

    unmount_all() { # ours and any the command made, deepest first
        for _ in 1 2 3; do
            while read -r target; do
                [ -n "$target" ] || continue
                printf -v target '%b' "$target"
                case $target in
                    "$root"/*) ;;
                    *) continue ;;
                esac
                umount "$target" 2>/dev/null || {
                    umount -l "$target" && note "$target was busy: detached lazily"
                }
            done < <(findmnt -rn -o TARGET | sort -r)
            findmnt -rn -o TARGET | grep -q "^$root/" || return 0
        done
        note "still mounted inside the namespace (it goes with it): $(findmnt -rn -o TARGET | grep "^$root/" | tr '\n' ' ')"
    }

    finish() {
        trap - TERM
        [ -z "$cmd_pid" ] || note "interrupted while the command ran"
        stop_others
        unmount_all
        exit 143
    }
    trap finish TERM

    put /proc proc nosuid,nodev,noexec || exit 125
    put /sys sysfs ro,nosuid,nodev,noexec || exit 125
    put /dev tmpfs mode=0755,nosuid,size=1m || exit 125
    for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
        IFS=: read -r name major minor <<<"$node"
        mknod -m 0666 "$root/dev/$name" c "$major" "$minor" || exit 125
    done
    ln -s /proc/self/fd "$root/dev/fd"
    ln -s /proc/self/fd/0 "$root/dev/stdin"
    ln -s /proc/self/fd/1 "$root/dev/stdout"
    ln -s /proc/self/fd/2 "$root/dev/stderr"
    ln -s pts/ptmx "$root/dev/ptmx"
    put /dev/pts devpts newinstance,ptmxmode=0666,mode=0620,gid=5,nosuid,noexec || exit 125
    put /dev/shm tmpfs mode=1777,nosuid,nodev || exit 125

    started=${EPOCHREALTIME//[!0-9]/}
    chroot "$root" /usr/bin/env -i -C "$dir" HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
        TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        /bin/bash -c "$line" </dev/null &
    cmd_pid=$!
    status=0
    wait "$cmd_pid" || status=$?
    printf '%s\n' $((${EPOCHREALTIME//[!0-9]/} - started)) >"$state/elapsed_us"
    printf '%s\n' "$status" >"$state/status"
    cmd_pid=
    stop_others
    unmount_all
    exit 0
}

# ---------------------------------------------------------------------------

run_started=$(now_us)
work=$(mktemp -d "$work_base/kestrovan-fresh.XXXXXX")

ensure_cache

setup_started=$(now_us)
root=$work/root
cp -a -- "$cache/." "$root"
rm -f -- "$root/etc/resolv.conf"
if [ -e /etc/resolv.conf ]; then
    cp -L -- /etc/resolv.conf "$root/etc/resolv.conf"
else
    say "this machine has no /etc/resolv.conf; the root gets none either" >&2
fi

if [ "$uncommitted" -gt 0 ]; then
    changes="this clone has $uncommitted uncommitted or untracked file(s): not included"
else
    changes="no uncommitted changes in this clone"
fi
if [ "$export_tree" = 1 ]; then
    tree="export without .git (git archive HEAD) of $short_head"
    git_ro archive --format=tar --prefix="$project_name/" "$head" | tar -x -C "$root/root" -f - ||
        fail "git archive of $head failed"
else
    tree="fresh clone of HEAD $short_head${branch:+ ($branch)}"
    clone=(clone --quiet --no-local)
    [ -z "$branch" ] || clone+=(--branch "$branch")
    git_clean -c safe.directory="$repo" -c advice.detachedHead=false "${clone[@]}" -- "$repo" "$root$dir_in_root" ||
        fail "git clone of $repo failed"
    [ -n "$branch" ] ||
        git_clean -C "$root$dir_in_root" -c advice.detachedHead=false checkout --quiet --detach "$head" ||
        fail "could not check out $head in the clone"
    [ "$(git_clean -C "$root$dir_in_root" rev-parse HEAD)" = "$head" ] ||
        fail "the clone's HEAD is not $head (was $branch moved meanwhile?)"
fi
say "project: $tree in $dir_in_root ($changes)"
say "root copy: $root"
setup_us=$(($(now_us) - setup_started))
log=$(mktemp --suffix=.log "$work_base/kestrovan-fresh-run.XXXXXX")
say "running: $command_line"
say "log: $log"

{
    declare -f inside
    echo "inside \"\$@\""
} >"$work/inside.sh"
run_status=0
ran_from=$(now_us)
ns_run "$log" bash "$work/inside.sh" "$root" "$work" "$dir_in_root" "$command_line" || run_status=$?
[ -f "$work/status" ] || fail "the command did not run in the root (status $run_status); see $log"
status=$(cat "$work/status")
elapsed_us=$(cat "$work/elapsed_us")
notes=
[ ! -f "$work/notes" ] || notes=$(cat "$work/notes")

work_was=$work
cleanup
if [ -n "$work" ]; then
    fail "could not remove $work"
fi
left=$(mounts_under "$work_was")
after_us=$(($(now_us) - ran_from - elapsed_us))

printf '\n===== %s: last %d lines of the output =====\n' "$me" "$tail_lines"
if [ -s "$log" ]; then
    tail -n "$tail_lines" "$log"
else
    printf '(no output)\n'
fi
printf '===== %s =====\n' "$me"
printf 'command: %s\n' "$command_line"
printf 'tree:    %s, %s\n' "$tree" "$changes"
printf 'root:    fresh copy of %s (Debian %s, debootstrap minbase)\n' "$cache" "$(cat "$cache/etc/debian_version")"
printf 'status:  %s\n' "$status"
printf 'time:    %s s wall clock for the command alone\n' "$(seconds "$elapsed_us")"
printf '         (before it %s s: copying the root, putting the tree in; after it %s s: stopping, unmounting,\n' \
    "$(seconds "$setup_us")" "$(seconds "$after_us")"
printf '         removing the copy; %s s in all)\n' "$(seconds $(($(now_us) - run_started)))"
[ -z "$notes" ] || printf 'notes:   %s\n' "${notes//$'\n'/; }"
if [ -z "$left" ]; then
    printf 'cleanup: %s removed; findmnt shows no mount left under it\n' "$work_was"
else
    printf 'cleanup: %s removed, but findmnt still shows: %s\n' "$work_was" "$left"
fi
if [ "$status" = 0 ] && [ "$keep_log" = 0 ]; then
    rm -f -- "$log"
    printf 'log:     removed (the command succeeded; --keep-log keeps it)\n'
else
    printf 'log:     %s\n' "$log"
fi
log=
exit "$status"
