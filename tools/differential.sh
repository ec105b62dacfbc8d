#!/usr/bin/env bash
# Runs two builds of kelvo over the same songs through a set of option
# words each, and compares every run byte for byte: exit status, standard
# output, standard error, the song written, the log and, for a collection,
# the report.  For a change that must not change behaviour (a refactoring,
# a speed-up): zero differences, or it is not done.
#
#   tools/differential.sh [-j JOBS] OLD_KELVO NEW_KELVO SONG_OR_FOLDER...
#
# Besides each song as it is, it runs two damaged copies of every song of
# at most 1 MiB: one cut short, one with a byte changed, at places drawn
# from the song's name, so that a rerun damages them alike.  Each run has a
# folder of its own under a temporary one, the input always named in.mid,
# so that the names in the messages agree.  Prints each difference found
# (the option words and the song) and a count; exits 1 when there is one.
# KELVO_DIFF_SETS replaces the option sets: one set a line (an empty line
# is a run without options).  Songs come
# from the tests (KELVO_TEST_SONGS=DIR while ctest runs), the fuzz seeds or
# bench/gen_large_smf.
set -euo pipefail

jobs=$(nproc)
if [ "${1:-}" = -j ]; then
    jobs=$2
    shift 2
fi
if [ $# -lt 3 ]; then
    echo "usage: tools/differential.sh [-j JOBS] OLD_KELVO NEW_KELVO SONG_OR_FOLDER..." >&2
    exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
for kelvo in "$old" "$new"; do
    [ -x "$kelvo" ] || { echo "differential.sh: $kelvo is no program" >&2; exit 2; }
done

# Every set with -L, so that the log is compared too; the first, no option
# at all, also without.
default_sets='
-L
-L -Fr
-L -Fr2
-L -Ft
-L -Fe
-L -Et
-L -Et2
-L -Sc
-L -Rg
-L -Ec -Et -Fe -Ft -Fr -Gb -Ge -Rg -Rp
-L -Sc -Ec -Et -Fe -Ft -Fr -Gb -Ge -Rg -Rp
-L -Ec -Et2 -Fe -Ft -Fr2 -Gb -Ge2 -Rg -Rp --keep-length
-L --out-dir=o --report=report.json
-L --out-dir=o --report=report.json --dry-run -Fr -Et
-L --out-dir=o --report=report.json -Sc -Ec -Et -Fe -Ft -Fr -Gb -Ge -Rg -Rp'
sets=${KELVO_DIFF_SETS:-$default_sets}

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-differential.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP
mkdir "$work/songs" "$work/runs"

# A number from 0 to LIMIT - 1 drawn from the text: drawn TEXT LIMIT.
drawn() {
    local sum
    sum=$(printf '%s' "$1" | cksum | cut -d' ' -f1)
    echo $((sum % $2))
}

count=0
add_song() {
    local song=$1 name size at byte flip
    count=$((count + 1))
    name=$(printf '%05d' "$count")
    cp "$song" "$work/songs/$name"
    size=$(stat -c %s "$song")
    if [ "$size" -gt 0 ] && [ "$size" -le 1048576 ]; then
        at=$(drawn "$song cut" "$size")
        head -c "$at" "$song" >"$work/songs/$name-cut"
        at=$(drawn "$song byte" "$size")
        flip=$(($(drawn "$song value" 255) + 1))
        cp "$song" "$work/songs/$name-byte"
        # The byte at `at` becomes another one: XOR with 1 to 255.
        byte=$(($(od -An -tu1 -j "$at" -N1 "$song") ^ flip))
        # shellcheck disable=SC2059 # the format is the octal escape of the byte
        printf "$(printf '\\%03o' "$byte")" |
            dd of="$work/songs/$name-byte" bs=1 seek="$at" conv=notrunc status=none
    fi
}
for arg in "$@"; do
    if [ -d "$arg" ]; then
        while IFS= read -r -d '' song; do
            add_song "$song"
        done < <(find "$arg" -type f -print0 | sort -z)
    else
        add_song "$arg"
    fi
done

# run_pair SET_NUMBER SONG: both builds on the song with the set's words;
# prints the difference, if any.
run_pair() {
    local number=$1 song=$2 words side dir output=(out.mid)
    words=$(printf '%s\n' "$sets" | sed -n "${number}p")
    # A collection names its folder in the words.
    case " $words " in *" --out-dir="*) output=() ;; esac
    for side in old new; do
        dir=$work/runs/$number-$(basename "$song")/$side
        mkdir -p "$dir"
        cp "$song" "$dir/in.mid"
        local kelvo=$old
        [ $side = new ] && kelvo=$new
        # shellcheck disable=SC2086 # the words are split on purpose
        (cd "$dir" && TMP=$dir TMPDIR=$dir timeout 300 "$kelvo" $words in.mid "${output[@]}" >stdout 2>stderr </dev/null
            echo $? >status) || true
    done
    dir=$work/runs/$number-$(basename "$song")
    if diff -r "$dir/old" "$dir/new" >"$dir/diff" 2>&1; then
        rm -rf "$dir"
    else
        echo "DIFFERENT: [$words] $(basename "$song")"
    fi
}
export -f run_pair
export work sets old new

set_count=$(printf '%s\n' "$sets" | wc -l)
songs=$(find "$work/songs" -type f | wc -l)
echo "differential.sh: $songs songs ($count given, the rest damaged) x $set_count option sets"
# shellcheck disable=SC2016 # expanded by the shell that xargs starts
for ((n = 1; n <= set_count; n++)); do
    find "$work/songs" -type f -printf "$n %p\n"
done | xargs -P "$jobs" -n 2 bash -c 'run_pair "$0" "$1"' >"$work/found"
differences=$(grep -c '^DIFFERENT' "$work/found" || true)
cat "$work/found"
echo "differential.sh: $((songs * set_count)) pairs of runs, $differences different"
if [ "$differences" -ne 0 ]; then
    keep=${TMPDIR:-/tmp}/kelvo-differential-found
    rm -rf "$keep"
    mv "$work/runs" "$keep"
    echo "differential.sh: the runs that differ are kept in $keep" >&2
    exit 1
fi
