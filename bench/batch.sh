#!/usr/bin/env bash
# Times a collection: 400 generated songs of realistic size (16 KB to some
# 250 KB, 4 to 23 tracks) through every option, cleaned
#   - by one run with --jobs=8,
#   - by one run with --jobs=1,
#   - by a shell loop of single runs, one per song;
# and checks that the three give the same songs.  Then it times 16 copies
# of a corpus of 446 small songs (0.4 to 8 KB, as small as the songs the
# tests write, where a collection's cost is its system calls rather than
# its filters), every option, --jobs=8 against --jobs=1.
#
#   bench/batch.sh [--explore] [BUILD_DIR]   (default: ../build-bench next to this script)
#
# Needs kelvo and kelvo_gen_large_smf built in BUILD_DIR; use a Release
# build (see bench/run.sh).  KELVO_BENCH_RUNS (default 3) sets how many
# timed runs the best time is taken from.  The targets: --jobs=8 in at most
# a fifth of the shell loop's time, and at least 5 times faster than
# --jobs=1, on the 400 songs and on the small songs (the latter two judged
# only on 8 cores or more).  The script exits 1 when a run does not exit 0
# or the outputs differ, else 3 when a target is missed (0 with --explore,
# which only reports it).
set -eu

script_dir=$(cd "$(dirname "$0")" && pwd)
bench_name=batch.sh
. "$script_dir/common.sh"
bench_read_words "$@"
runs=${KELVO_BENCH_RUNS:-3}
songs=400
options=(-Sc -EcEtFeFtFrGbGeRgRp)

kelvo=$build_dir/src/kelvo
generate=$build_dir/bench/kelvo_gen_large_smf
bench_need_tools "$kelvo" "$generate"

bench_enter_work batch

now_ns() { date +%s%N; }

mkdir songs
for ((i = 0; i < songs; i++)); do
    size=$((16000 + (i * 7919) % 240000))
    tracks=$((4 + i % 20))
    "$generate" "$(printf 'songs/song%03d.mid' "$i")" "$size" "$tracks" > /dev/null
done
total_kb=$(du -sk songs | cut -f1)
echo "$songs songs, $total_kb KiB, options ${options[*]}; $(nproc) cores"

# The best of $runs runs of the command, in milliseconds; the outputs of the
# last one stay in $1.
best_ms() {
    local out=$1 best="" start took
    shift
    for ((run = 0; run < runs; run++)); do
        rm -rf "$out"
        mkdir "$out"
        start=$(now_ns)
        "$@"
        took=$((($(now_ns) - start) / 1000000))
        if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
    done
    echo "$best"
}

collection() {
    local jobs=$1 out=$2
    if ! "$kelvo" "${options[@]}" --jobs="$jobs" --out-dir="$out" songs 2> "$work/err"; then
        echo "batch.sh: kelvo --jobs=$jobs failed:" >&2
        cat "$work/err" >&2
        exit 1
    fi
}

shell_loop() {
    local out=$1 song
    for song in songs/*.mid; do
        "$kelvo" "${options[@]}" "$song" "$out/${song#songs/}" > /dev/null 2>&1 ||
            { echo "batch.sh: kelvo failed on $song" >&2; exit 1; }
    done
}

jobs8=$(best_ms out8 collection 8 out8)
jobs1=$(best_ms out1 collection 1 out1)
loop=$(best_ms loop shell_loop loop)

status=0
for other in out1 loop; do
    if ! diff -r out8 "$other" > /dev/null; then
        echo "batch.sh: --jobs=8 and $other gave different songs" >&2
        status=1
    fi
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }'; }
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'; }
missed=0
# ratio_line LABEL A B TARGET [NOTE [WHY_NOT_JUDGED]]: A/B against "at
# least TARGET" (NOTE added to the target's words) and its verdict, "met"
# or "MISSED" (counted), or not judged, and why.
ratio_line() {
    local r verdict
    r=$(ratio "$2" "$3")
    if [ -n "${6:-}" ]; then
        verdict="not judged: $6"
    elif at_least "$r" "$4"; then
        verdict="met"
    else
        verdict="MISSED"
        missed=$((missed + 1))
    fi
    printf '%-23s%s (target at least %s%s): %s\n' "$1:" "$r" "$4" "${5:-}" "$verdict"
}
printf '%-22s %8s ms\n' "--jobs=8" "$jobs8" "--jobs=1" "$jobs1" "shell loop" "$loop"
ratio_line "shell loop / --jobs=8" "$loop" "$jobs8" 5
cores=$(nproc)
ratio_line "--jobs=1 / --jobs=8" "$jobs1" "$jobs8" 5 ", with 8 cores" \
    "$([ "$cores" -ge 8 ] || echo "needs 8 cores, has $cores")"

# 16 copies of 446 small songs, each copy a folder of its own.
small_songs=446
mkdir -p small/songs
for ((i = 0; i < small_songs; i++)); do
    "$generate" "$(printf 'small/songs/s%03d.mid' "$i")" $((400 + (i * 7919) % 8000)) $((2 + i % 6)) > /dev/null
done
for ((copy = 1; copy <= 16; copy++)); do
    cp -r small/songs "$(printf 'small/copy%02d' "$copy")"
done
rm -r small/songs
small_collection() {
    local jobs=$1 out=$2
    if ! "$kelvo" "${options[@]}" --jobs="$jobs" --out-dir="$out" small 2> "$work/err"; then
        echo "batch.sh: kelvo --jobs=$jobs on the small songs failed:" >&2
        cat "$work/err" >&2
        exit 1
    fi
}
small8=$(best_ms small8 small_collection 8 small8)
small1=$(best_ms small1 small_collection 1 small1)
if ! diff -r small8 small1 > /dev/null; then
    echo "batch.sh: --jobs=8 and --jobs=1 gave different small songs" >&2
    status=1
fi
echo "16 x $small_songs small songs: --jobs=8 $small8 ms, --jobs=1 $small1 ms"
ratio_line "small, --jobs=1 / 8" "$small1" "$small8" 5 ", with 8 cores" \
    "$([ "$cores" -ge 8 ] || echo "needs 8 cores, has $cores")"
if [ "$status" -eq 0 ] && [ "$missed" -gt 0 ] && [ -z "$explore" ]; then
    status=3
fi
exit $status
