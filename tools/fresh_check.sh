#!/usr/bin/env bash
# Proves that the README's set-up commands work on a fresh machine: makes a
# minimal Debian root with debootstrap, from the mirror and suite this
# machine's apt uses, and runs `tools/demo.sh` first in one fresh copy of
# it, `tools/test.sh` first in another, and the README's Install commands
# (then the installed kelvo) first in a third, each on its own clone of the
# commit under test, all at the same time.  Fails, naming the command, when
# any fails.
#
#   tools/fresh_check.sh [COMMIT]      (default: HEAD; as root)
#
# Only committed work is checked: the clone is made of COMMIT, not of the
# working tree.  The root is kept as a tarball in ${TMPDIR:-/tmp}
# (kelvo-fresh-root-*.tar.gz), so that later runs skip debootstrap;
# everything else lives in one folder of its own there, removed at the end,
# once nothing is mounted in it.  Each copy is a separate extraction, so
# that no run can help another.  KELVO_FRESH_MIRROR and
# KELVO_FRESH_SUITE override what is read from apt's sources; KELVO_JOBS
# the jobs of each run (default: every processor for the tests, half for
# the others).
set -euo pipefail

me=fresh_check.sh
if [ "$(id -u)" -ne 0 ]; then
    echo "$me: debootstrap, mount and chroot need root: run it as root (sudo $0)" >&2
    exit 2
fi
for tool in debootstrap git tar chroot setsid; do
    if ! command -v "$tool" >/dev/null; then
        echo "$me: $tool is missing (apt-get install $tool, or .ci/run, which installs debootstrap)" >&2
        exit 2
    fi
done

repo=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$repo" rev-parse --verify --quiet "${1:-HEAD}^{commit}") || {
    echo "$me: ${1:-HEAD} is not a commit of $repo" >&2
    exit 2
}

tmp=${TMPDIR:-/tmp}
# The mount table escapes blanks and backslashes; a plain path needs none.
case "$tmp" in
    *[[:space:]\\]*)
        echo "$me: the temporary folder '$tmp' has a blank or a backslash in its name" >&2
        exit 2
        ;;
esac

# apt_sources: "URI SUITE COMPONENT..." for each deb source of this
# machine's apt, in apt's order: one-line .list files and deb822 .sources.
apt_sources() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*; do
        [ -f "$file" ] || continue
        case "$file" in
            *.list)
                awk '$1 == "deb" {
                    i = 2
                    if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
                    line = ""
                    for (; i <= NF && $i !~ /^#/; i++) line = line (line == "" ? "" : " ") $i
                    print line
                }' "$file"
                ;;
            *.sources)
                awk 'function flush(   u, s, nu, ns, a, b) {
                        if (f["types"] ~ /(^| )deb( |$)/ && tolower(f["enabled"]) != "no") {
                            nu = split(f["uris"], a, " "); ns = split(f["suites"], b, " ")
                            for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++)
                                print a[u], b[s], f["components"]
                        }
                        delete f; key = ""
                    }
                    /^#/ { next }
                    /^[ \t]*$/ { flush(); next }
                    /^[ \t]/ { if (key != "") { sub(/^[ \t]+/, ""); f[key] = f[key] " " $0 }; next }
                    { key = tolower(substr($0, 1, index($0, ":") - 1))
                      value = substr($0, index($0, ":") + 1); sub(/^[ \t]+/, "", value); sub(/[ \t]+$/, "", value)
                      f[key] = value }
                    END { flush() }' "$file"
                ;;
        esac
    done
}

suite=${KELVO_FRESH_SUITE:-$(. /etc/os-release && echo "${VERSION_CODENAME:-}")}
mirror=${KELVO_FRESH_MIRROR:-}
if [ -z "$mirror" ] && [ -n "$suite" ]; then
    # The release itself (not its -updates or -security), with main.
    mirror=$(apt_sources | awk -v suite="$suite" '!found && $2 == suite && / main( |$)/ { print $1; found = 1 }')
fi
if [ -z "$suite" ] || [ -z "$mirror" ]; then
    echo "$me: found no Debian mirror of '${suite:-?}' in apt's sources;" \
        "set KELVO_FRESH_MIRROR and KELVO_FRESH_SUITE" >&2
    exit 2
fi
arch=$(dpkg --print-architecture)
includes=""
case "$mirror" in https:*) includes=ca-certificates ;; esac

# apt's proxy settings go into the roots, and the plain one to debootstrap.
proxies=$(apt-config dump 2>/dev/null | grep -Ei '^Acquire::[a-z]+::Proxy' || true)
for scheme in http https; do
    var=${scheme}_proxy
    if [ -z "${!var:-}" ]; then
        value=$(printf '%s\n' "$proxies" | sed -n "s/^Acquire::$scheme::Proxy \"\\(.*\\)\";\$/\\1/Ip")
        value=${value%%$'\n'*}
        case "$value" in "" | DIRECT | direct | false) ;; *) export "$var=$value" ;; esac
    fi
done

key=$(printf '%s %s %s %s\n' "$mirror" "$suite" "$arch" "$includes" | sha256sum | cut -c1-12)
cache=$tmp/kelvo-fresh-root-$suite-$arch-$key.tar.gz
work=$(mktemp -d "$tmp/kelvo-fresh.XXXXXX")
partial_cache=""
declare -A running  # name -> the session of its run, until reaped

# mounts_under DIR: the mount points at or under DIR, deepest first.
mounts_under() {
    awk -v dir="$1" '$5 == dir || index($5, dir "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r
}

# unmount_under DIR: unmounts everything under DIR; fails when something
# stays mounted.  Each mount is made a slave first (again, for the /dev
# bind), since an unmount in a shared copy of /dev would reach the
# machine's own; where that fails, nothing is unmounted.
unmount_under() {
    local dir=$1 point _
    while read -r point; do
        mount --make-rslave "$point" || return 1
    done < <(mounts_under "$dir")
    for _ in 1 2 3; do
        [ -n "$(mounts_under "$dir")" ] || return 0
        while read -r point; do
            umount "$point" 2>/dev/null || true
        done < <(mounts_under "$dir")
    done
    # Something still busy: detach it (a process left inside loses it).
    while read -r point; do
        umount -l "$point" 2>/dev/null || true
    done < <(mounts_under "$dir")
    [ -z "$(mounts_under "$dir")" ]
}

# remove_tree DIR: rm -rf, but never while anything is mounted under DIR.
remove_tree() {
    local left
    left=$(mounts_under "$1")
    if [ -n "$left" ]; then
        echo "$me: NOT removing $1: still mounted there:" >&2
        printf '%s\n' "$left" | sed 's/^/  /' >&2
        return 1
    fi
    rm -rf "$1"
}

clean_up() {
    local status=$? name
    trap - EXIT INT TERM HUP
    for name in "${!running[@]}"; do
        kill -TERM -- "-${running[$name]}" 2>/dev/null || true
    done
    for name in "${!running[@]}"; do
        wait "${running[$name]}" 2>/dev/null || true
    done
    [ -z "$partial_cache" ] || rm -f "$partial_cache"
    if unmount_under "$work"; then
        remove_tree "$work" || status=1
    else
        echo "$me: could not unmount everything under $work; left it in place:" >&2
        mounts_under "$work" | sed 's/^/  /' >&2
        status=1
    fi
    exit "$status"
}
trap clean_up EXIT
trap 'exit 130' INT TERM HUP

now() { date +%s; }
start=$(now)
echo "$me: commit $(git -C "$repo" log -1 --format='%h %s' "$commit")"
echo "$me: Debian $suite ($arch) from $mirror${includes:+, with $includes}"

# The cache is extracted as root: only a file that root alone can have
# written is trusted.
cache_trusted() {
    [ -f "$cache" ] && [ ! -L "$cache" ] && [ "$(stat -c %u "$cache")" = 0 ] &&
        [ $(($(stat -c %#a "$cache") & 8#022)) -eq 0 ]
}
if cache_trusted; then
    echo "$me: the root from $cache"
else
    [ ! -e "$cache" ] || echo "$me: not using $cache (not root's alone); making the root again"
    echo "$me: debootstrap (minbase) into a fresh root..."
    base=$work/base
    if ! debootstrap --variant=minbase ${includes:+--include=$includes} "$suite" "$base" "$mirror" \
            >"$work/debootstrap.log" 2>&1; then
        echo "$me: debootstrap failed; the end of its log:" >&2
        tail -n 30 "$work/debootstrap.log" >&2
        exit 1
    fi
    unmount_under "$base"
    partial_cache=$(mktemp "$cache.XXXXXX")
    tar --numeric-owner -C "$base" -czf "$partial_cache" .
    mv -fT "$partial_cache" "$cache"
    partial_cache=""
    remove_tree "$base"
    echo "$me: root made in $(($(now) - start)) s and kept in $cache"
fi

# The README's Install commands: the first block of its Install section,
# as the commit has it.  awk reads to the end, so that git is not cut off
# by a closed pipe.
install_commands=$(git -C "$repo" show "$commit:README.md" |
    awk '/^## / { inside = ($0 == "## Install") }
         inside && !done && /^    / { print substr($0, 5); seen = 1; next }
         inside && seen { done = 1 }')
if [ -z "$install_commands" ]; then
    echo "$me: the README of $commit has no commands under '## Install'" >&2
    exit 1
fi

# The short builds of the demo and the install overlap the test run's
# package installation; the tests' build and ctest then have the machine.
cores=$(nproc)
names=(demo test install)
declare -A command_of=([demo]=tools/demo.sh [test]=tools/test.sh [install]="the README's Install commands")
declare -A script_of=([demo]=tools/demo.sh [test]=tools/test.sh
    [install]="bash -ex /root/install.sh && kelvo --version && test -f /usr/local/share/man/man1/kelvo.1")
declare -A jobs_of=([demo]=${KELVO_JOBS:-$(((cores + 1) / 2))} [test]=${KELVO_JOBS:-$cores}
    [install]=${KELVO_JOBS:-$(((cores + 1) / 2))})
# What each run's output ends with when it went well, shown as its proof.
declare -A proof_of=([demo]="byte for byte" [test]="tests passed" [install]="^kelvo [0-9]")

# prepare NAME: a fresh extraction of the root, with the machine's name
# servers and apt's proxy settings, a clone of the commit in /kelvo, and
# /proc and /dev mounted.
prepare() {
    local root=$work/$1
    mkdir "$root"
    tar --numeric-owner -C "$root" -xpzf "$cache"
    # Removed first: a link in the root would lead the copy outside it.
    rm -f "$root/etc/resolv.conf"
    [ ! -e /etc/resolv.conf ] || cp -L /etc/resolv.conf "$root/etc/resolv.conf"
    if [ -n "$proxies" ]; then
        printf '%s\n' "$proxies" >"$root/etc/apt/apt.conf.d/01proxy"
    fi
    git clone --quiet --no-checkout --no-hardlinks "$repo" "$root/kelvo"
    git -C "$root/kelvo" cat-file -e "$commit" 2>/dev/null || git -C "$root/kelvo" fetch --quiet "$repo" "$commit"
    git -C "$root/kelvo" checkout --quiet --detach "$commit"
    printf '%s\n' "$install_commands" >"$root/root/install.sh"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --make-rslave "$root/dev"
}

for name in "${names[@]}"; do
    prepare "$name"
    # A session of its own, so that the clean-up can end all it started.
    setsid chroot "$work/$name" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb CI=1 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin KELVO_JOBS="${jobs_of[$name]}" \
        ${http_proxy:+http_proxy=$http_proxy} ${https_proxy:+https_proxy=$https_proxy} \
        ${no_proxy:+no_proxy=$no_proxy} \
        /bin/bash -c "cd /kelvo && ${script_of[$name]}" </dev/null >"$work/$name.log" 2>&1 &
    running[$name]=$!
    echo "$me: ${command_of[$name]} running in a fresh root (-j ${jobs_of[$name]})"
done

failed=()
for name in "${names[@]}"; do
    status=0
    wait "${running[$name]}" || status=$?
    unset "running[$name]"
    if [ "$status" -eq 0 ]; then
        echo "$me: ${command_of[$name]} passed ($(($(now) - start)) s since the start):"
        grep -E "${proof_of[$name]}" "$work/$name.log" | tail -n 1 | sed 's/^/  /'
    else
        failed+=("${command_of[$name]}")
        echo "$me: ${command_of[$name]} FAILED with status $status; the end of its output:" >&2
        tail -n 80 "$work/$name.log" >&2
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    list=$(printf '%s, ' "${failed[@]}")
    echo "$me: FAILED on a fresh Debian $suite: ${list%, } ($(($(now) - start)) s)" >&2
    exit 1
fi
echo "$me: tools/demo.sh, tools/test.sh and the README's Install commands each work as the first" \
    "command on a fresh Debian $suite ($(($(now) - start)) s)"
