#!/usr/bin/env bash
# Runs one command of this project in a fresh, minimal Debian 12 root: the
# way the fresh-machine figures of docs/performance.md are measured. The
# root is what "debootstrap --variant=minbase bookworm" makes (no compiler,
# no cmake, no git, no .NET, no locales but C.UTF-8), so the command has to
# install what it needs from the Debian mirror itself, as on a new machine.
#
# Usage (as root): scripts/fresh-debian-run.sh [--export] [--keep-log] COMMAND...
#   --export    the committed HEAD as "git archive HEAD" gives it, without
#               .git; without it, a fresh "git clone" of this clone's HEAD.
#               Uncommitted changes are never included.
#   --keep-log  keep the command's log when it succeeds too.
# COMMAND's words are joined into one line for bash (as ssh does), run in
# /root/kestrovan-uninstall as root: installing packages needs root.
#
# The minimal root is made once in /var/tmp/kestrovan-bookworm-minbase
# (KESTROVAN_FRESH_CACHE moves it; remove it to get a newer one), under a
# temporary name renamed when complete, from the Debian mirror this
# machine's apt uses (KESTROVAN_FRESH_MIRROR overrides it). Each run copies
# it to /var/tmp/kestrovan-fresh.XXXXXX, with this machine's resolv.conf,
# and runs the command there with bubblewrap: its own mount, PID, IPC and
# UTS namespaces, /proc, /dev and a tmpfs /tmp; /sys read-only; this
# machine's network, so that apt reaches the mirror; an environment of
# HOME, USER, LOGNAME, SHELL, PATH, TERM=dumb and LANG=C.UTF-8 alone. Every
# mount lives in the sandbox's namespace and every process left running
# ends with it, so nothing of the run stays on this machine: the script
# checks with findmnt that nothing is mounted in the copy, removes the copy,
# then prints the command's last lines, its exit status and its time, and
# exits with that status (2 on a usage error, 125 when the run could not be
# set up, 130 or 143 when interrupted). debootstrap and bubblewrap are
# installed with apt-get when missing. The full output goes to
# /var/tmp/kestrovan-fresh-run.XXXXXX.log, kept when the command fails.
set -euo pipefail
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
umask 022

me=fresh-debian-run
project=kestrovan-uninstall
usage() { echo "usage: scripts/fresh-debian-run.sh [--export] [--keep-log] COMMAND..."; }
say() { printf '%s: %s\n' "$me" "$*"; }
fail() { printf '%s: error: %s\n' "$me" "$*" >&2; exit 125; }

export_tree=0 keep_log=0
while [ $# -gt 0 ]; do
    case $1 in
        --export) export_tree=1 ;;
        --keep-log) keep_log=1 ;;
        -h | --help) usage; exit 0 ;;
        --) shift; break ;;
        -*) usage >&2; exit 2 ;;
        *) break ;;
    esac
    shift
done
[ $# -gt 0 ] || { usage >&2; exit 2; }
line=$*
[ "$(id -u)" = 0 ] || { say "run this as root (debootstrap, and root inside the sandbox)" >&2; exit 2; }

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${KESTROVAN_FRESH_CACHE:-/var/tmp/kestrovan-bookworm-minbase}
case $cache in /?*) cache=${cache%/} ;; *) fail "KESTROVAN_FRESH_CACHE must be an absolute path" ;; esac

# Nothing of this machine's git configuration shapes the copy; git only reads.
git_ro() { GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 GIT_OPTIONAL_LOCKS=0 git -c safe.directory='*' "$@"; }
head=$(git_ro -C "$repo" rev-parse --verify -q 'HEAD^{commit}') || fail "$repo is not a git clone with a commit"
branch=$(git_ro -C "$repo" symbolic-ref -q --short HEAD || true)
uncommitted=$(git_ro -C "$repo" status --porcelain | wc -l)

# The mount points at or under a directory, as this machine sees them.
mounts_in() { findmnt -rn -o TARGET | awk -v d="$1" '$0 == d || index($0, d "/") == 1'; }
work= partial= log= pid=
cleanup() {
    local dir init=
    if [ -n "$pid" ]; then
        # bwrap's child is PID 1 of the sandbox: it ends after every other
        # process there has, and its mounts go with it.
        read -r init _ 2>/dev/null <"/proc/$pid/task/$pid/children" || true
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        for _ in $(seq 100); do
            [ -n "$init" ] && grep -qs '^State:[[:space:]]*[^Z]' "/proc/$init/status" || break
            sleep 0.1
        done
        pid=
    fi
    for dir in "$partial" "$work"; do
        [ -n "$dir" ] && [ -e "$dir" ] || continue
        if [ -n "$(mounts_in "$dir")" ]; then
            say "still mounted under $dir; not removing it" >&2
        else
            rm -rf --one-file-system -- "$dir"
        fi
    done
}
trap cleanup EXIT
interrupted() {
    trap - EXIT
    say "$1; cleaning up${log:+ (log kept: $log)}" >&2
    cleanup
    exit "$2"
}
trap 'interrupted interrupted 130' INT
trap 'interrupted terminated 143' TERM

# In the background, so that a signal reaches this script at once. With
# --die-with-parent, killing bwrap ends the sandbox: its PID namespace, and
# with it every process and mount in it.
sandbox() {
    local out=$1
    shift
    bwrap --unshare-pid --unshare-ipc --unshare-uts --die-with-parent --cap-add ALL "$@" </dev/null >"$out" 2>&1 &
    pid=$!
    local status=0
    wait "$pid" || status=$?
    pid=
    return "$status"
}
seconds() { printf '%d.%d' $(($1 / 1000000)) $(($1 % 1000000 / 100000)); }
now() { printf "%s" "${EPOCHREALTIME//[!0-9]/}"; }

started=$(now)
work=$(mktemp -d /var/tmp/kestrovan-fresh.XXXXXX)
missing=()
command -v debootstrap >/dev/null || missing+=(debootstrap)
command -v bwrap >/dev/null || missing+=(bubblewrap)
if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]} with apt-get"
    { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"; } \
        >"$work/apt.log" 2>&1 || { tail -n 30 "$work/apt.log" >&2; fail "could not install ${missing[*]}"; }
fi

if [ ! -e "$cache" ]; then
    mirror=${KESTROVAN_FRESH_MIRROR:-$(apt-get indextargets --format '$(REPO_URI)' 'Created-By: Packages' \
        'Label: Debian' 'Codename: bookworm' 2>/dev/null | grep -m1 '^http' || true)}
    mirror=${mirror:-http://deb.debian.org/debian}
    partial=$(mktemp -d "$cache.partial.XXXXXX")
    chmod 0755 "$partial"
    say "making the minimal root once: debootstrap --variant=minbase bookworm from $mirror (a minute or two)"
    # debootstrap's own mounts of /proc and /sys in the root stay in the sandbox.
    sandbox "$work/debootstrap.log" --dev-bind / / --proc /proc \
        debootstrap --variant=minbase bookworm "$partial" "$mirror" ||
        { tail -n 30 "$work/debootstrap.log" >&2; fail "debootstrap failed (KESTROVAN_FRESH_MIRROR sets the mirror)"; }
    mv -T -- "$partial" "$cache" || fail "could not rename $partial to $cache"
    partial=
fi
grep -qs '^12\.' "$cache/etc/debian_version" && [ -x "$cache/usr/bin/apt-get" ] ||
    fail "$cache is not a complete Debian 12 root; remove it and run again"
copied=$(now)
root=$work/root
cp -a -- "$cache/." "$root"
rm -f -- "$root/etc/resolv.conf"
cp -L -- /etc/resolv.conf "$root/etc/resolv.conf" || say "no /etc/resolv.conf here; the root gets none either" >&2

if [ "$uncommitted" -gt 0 ]; then
    changes="$uncommitted uncommitted or untracked file(s) left out"
else
    changes="no uncommitted changes"
fi
if [ "$export_tree" = 1 ]; then
    tree="export without .git (git archive HEAD) of ${head:0:12}"
    git_ro -C "$repo" archive --format=tar --prefix="$project/" "$head" | tar -x -C "$root/root" -f - ||
        fail "git archive of $head failed"
else
    tree="fresh clone of HEAD ${head:0:12}${branch:+ ($branch)}"
    git_ro -c advice.detachedHead=false clone -q --no-local ${branch:+--branch "$branch"} -- "$repo" "$root/root/$project" &&
        git_ro -C "$root/root/$project" -c advice.detachedHead=false checkout -q "${branch:-$head}" ||
        fail "git clone of $repo failed"
    [ "$(git_ro -C "$root/root/$project" rev-parse HEAD)" = "$head" ] || fail "the clone's HEAD is not $head (did $branch move?)"
fi
setup_us=$(($(now) - copied))
log=$(mktemp --suffix=.log /var/tmp/kestrovan-fresh-run.XXXXXX)
say "running: $line"
say "in: $tree in /root/$project ($changes)"
say "log: $log"

ran=$(now)
status=0
sandbox "$log" --bind "$root" / --proc /proc --dev /dev --perms 1777 --tmpfs /dev/shm --perms 1777 --tmpfs /tmp \
    --ro-bind /sys /sys --new-session \
    --clearenv --setenv HOME /root --setenv USER root --setenv LOGNAME root --setenv SHELL /bin/bash \
    --setenv PATH "$PATH" --setenv TERM dumb --setenv LANG C.UTF-8 --chdir "/root/$project" \
    /bin/bash -c "$line" || status=$?
command_us=$(($(now) - ran))
work_was=$work
cleanup
[ ! -e "$work" ] || fail "could not remove $work"
work=
left=$(mounts_in "$work_was")

printf '\n===== %s: last 30 lines of the output =====\n' "$me"
tail -n 30 "$log"
printf '===== %s =====\n' "$me"
printf 'command: %s\n' "$line"
printf 'tree:    %s, %s\n' "$tree" "$changes"
printf 'root:    fresh copy of %s (Debian %s, debootstrap minbase), bubblewrap %s\n' \
    "$cache" "$(cat "$cache/etc/debian_version")" "$(bwrap --version | cut -d' ' -f2)"
printf 'status:  %s\n' "$status"
printf 'time:    %s s wall clock for the command (%s s in all, with %s s to copy the root and put the tree in)\n' \
    "$(seconds "$command_us")" "$(seconds $(($(now) - started)))" "$(seconds "$setup_us")"
printf 'cleanup: %s removed; findmnt shows %s\n' "$work_was" "${left:-no mount left under it}"
if [ "$status" = 0 ] && [ "$keep_log" = 0 ]; then
    rm -f -- "$log"
    printf 'log:     removed (the command succeeded; --keep-log keeps it)\n'
else
    printf 'log:     %s\n' "$log"
fi
exit "$status"
