#!/usr/bin/env bash
# What --repair brings and what it costs:
#   - the share of songs kelvo cleans with -Sc, and with -Sc --repair, over
#     the test corpus (the saved fuzz inputs of tests/fuzz/regressions and
#     the seeds of a fuzz build, each without its first four bytes, which
#     choose the fuzzed command line) and over a generated damaged set
#     (kelvo_damaged_set: songs with one defect each, of every kind that
#     --repair mends).  A song counts as cleaned when kelvo exits 0 and
#     reads what it wrote back, with no option, without a warning the run
#     did not give itself (an SMPTE song's time signatures may stand off
#     the measures of its new division, which both runs tell).  Target:
#     every song of the damaged set with --repair (each holds a song whose
#     defect is one --repair mends); the corpus's share is reported only,
#     since a fuzz input may hold no song at all;
#   - the cost of --repair on a clean 10 MB song: the run with it against
#     the same run without, the median of the ratios of runs taken in pairs
#     by turns; target at most 1.05.
#
#   bench/repair.sh [--explore] [BUILD_DIR]   (default: ../build-bench next to this script)
#
# Needs kelvo, kelvo_gen_large_smf and kelvo_damaged_set built in BUILD_DIR
# (a Release build, see bench/run.sh).  KELVO_FUZZ_SEEDS names the folder of
# seeds (default: build-fuzz/fuzz/seeds beside BUILD_DIR, when there;
# tools/test.sh --fuzz makes it); KELVO_BENCH_DAMAGED (default 20) how many
# songs of each kind the damaged set holds; KELVO_BENCH_RUNS (default 7)
# and KELVO_BENCH_CPU (default 0) as for bench/run.sh.  A missed target is
# marked and the script exits 3 at the end (0 with --explore, which only
# reports it); it exits 1 when a timed run fails.
set -eu

script_dir=$(cd "$(dirname "$0")" && pwd)
bench_name=repair.sh
. "$script_dir/common.sh"
bench_read_words "$@"
runs=${KELVO_BENCH_RUNS:-7}
cpu=${KELVO_BENCH_CPU-0}
per_kind=${KELVO_BENCH_DAMAGED:-20}
seeds=${KELVO_FUZZ_SEEDS:-$build_dir/../build-fuzz/fuzz/seeds}
regressions=$script_dir/../tests/fuzz/regressions

kelvo=$build_dir/src/kelvo
generate=$build_dir/bench/kelvo_gen_large_smf
damaged_set=$build_dir/bench/kelvo_damaged_set
bench_need_tools "$kelvo" "$generate" "$damaged_set"

bench_pin_to "$cpu"

bench_enter_work repair

status=0
missed=0

# cleaned OPTION... SONG: whether kelvo with the options cleans the song
# into one that it reads back without a warning the run did not give.
cleaned() {
    rm -f out.MID again.MID
    "$kelvo" "$@" out.MID >run.out 2>&1 || return 1
    "$kelvo" out.MID again.MID >again.out 2>&1 || return 1
    grep 'warning' run.out >run.warnings || true
    ! grep 'warning' again.out | grep -q -v -x -F -f run.warnings
}

# shares LABEL TARGET SONG...: how many of the songs -Sc cleans, and -Sc
# --repair; TARGET "all" asks that --repair cleans every one.
shares() {
    local label=$1 target=$2 song plain=0 mended=0 total=0
    shift 2
    for song in "$@"; do
        total=$((total + 1))
        if cleaned -Sc "$song"; then plain=$((plain + 1)); fi
        if cleaned -Sc --repair "$song"; then
            mended=$((mended + 1))
        elif [ "$target" = all ]; then
            echo "repair.sh: -Sc --repair does not clean $(basename "$song"):" >&2
            head -n 4 run.out again.out >&2 2>/dev/null || true
        fi
    done
    local verdict="reported only"
    if [ "$target" = all ]; then
        if [ "$total" -gt 0 ] && [ "$mended" -eq "$total" ]; then
            verdict="every song with --repair: met"
        else
            verdict="every song with --repair: MISSED"
            missed=$((missed + 1))
        fi
    fi
    printf '%-34s %6d %14s %20s  %s\n' "$label" "$total" "$plain ($((total > 0 ? plain * 100 / total : 0)) %)" \
        "$mended ($((total > 0 ? mended * 100 / total : 0)) %)" "$verdict"
}

echo "Songs cleaned, and read back by kelvo without a warning:"
printf '%-34s %6s %14s %20s  %s\n' set songs "-Sc" "-Sc --repair" target

mkdir corpus
for file in "$regressions"/* "$seeds"/*; do
    [ -f "$file" ] || continue
    tail -c +5 "$file" >"corpus/$(basename "$(dirname "$file")")-$(basename "$file").mid"
done
corpus_songs=(corpus/*.mid)
[ -f "${corpus_songs[0]}" ] || corpus_songs=()
[ -d "$seeds" ] || echo "(no fuzz seeds in $seeds: the corpus is the saved regressions alone)"
shares "test corpus (fuzz inputs)" report "${corpus_songs[@]}"

"$damaged_set" damaged "$per_kind" >/dev/null
shares "damaged set ($per_kind of each kind)" all damaged/*.mid
rm -rf corpus damaged

now_ns() {
    if [ -n "${EPOCHREALTIME:-}" ]; then
        local t=${EPOCHREALTIME/[.,]/}
        echo $((10#$t * 1000))
    else
        date +%s%N
    fi
}

elapsed_ns() {
    local start
    start=$(now_ns)
    "${pin[@]}" "$@" >run.out 2>&1 || {
        echo "repair.sh: '$*' failed; its output:" >&2
        cat run.out >&2
        return 1
    }
    echo $(($(now_ns) - start))
}

median() {
    printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"
}

ms() {
    printf '%d.%d' $(($1 / 1000000)) $((($1 / 100000) % 10))
}

echo
echo "The cost of --repair on a clean song: medians of $runs runs, ${pin[*]:-not pinned to a processor}:"
"$generate" song-10MB.MID $((10 * 1048576))
with_times=() without_times=() ratios=()
for ((i = 0; i < runs; i++)); do
    # --overwrite in both: each run replaces the last one's output.
    if ! t=$(elapsed_ns "$kelvo" --overwrite --repair song-10MB.MID out.MID) ||
        ! u=$(elapsed_ns "$kelvo" --overwrite song-10MB.MID out.MID); then
        status=1
        break
    fi
    with_times+=("$t")
    without_times+=("$u")
    ratios+=("$((t * 1000 / (u > 0 ? u : 1)))")
done
if [ "$status" -eq 0 ]; then
    with=$(median "${with_times[@]}")
    without=$(median "${without_times[@]}")
    ratio=$(median "${ratios[@]}")
    if [ "$ratio" -le 1050 ]; then
        verdict="met"
    else
        verdict="MISSED"
        missed=$((missed + 1))
    fi
    printf 'song 10 MB: --repair %s ms, without %s ms: %d.%03dx, pair by pair (<= 1.050x): %s\n' \
        "$(ms "$with")" "$(ms "$without")" $((ratio / 1000)) $((ratio % 1000)) "$verdict"
else
    echo "song 10 MB: FAILED"
fi

echo
if [ "$status" -ne 0 ]; then
    exit "$status"
elif [ "$missed" -eq 0 ]; then
    echo "Every target met."
elif [ -n "$explore" ]; then
    echo "$missed target(s) MISSED (--explore: reported only)."
else
    echo "$missed target(s) MISSED."
    exit 3
fi
