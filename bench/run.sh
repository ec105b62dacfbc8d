#!/usr/bin/env bash
# Times kelvo against a plain stdio byte copy of the same file and reports
# kelvo's peak memory:
#   - a plain pass-through of generated 1 MB and 10 MB songs;
#   - the 10 MB song through the filters: one pass with -Fe -Ft -Fr2 -Rp,
#     one pass with every one-pass filter, two passes with every option;
#   - a 10 MB song of 32 long drum tracks, through -Rg;
#   - what the census of channels that -Fr and -Et need adds to a run of
#     the 10 MB song;
#   - -Sc on the 10 MB song (nothing to split) and on a format-0 version of
#     it, and what the split adds to a run: the time of -Sc less that of
#     the same run without the split, set against the time of one pass over
#     the same song in the same shape (for the format-0 song: its events in
#     one track of one channel, which kelvo takes without -Sc).
#
#   bench/run.sh [BUILD_DIR]      (default: ../build-bench next to this script)
#
# Needs the targets kelvo, kelvo_gen_large_smf, kelvo_merge_format0,
# kelvo_byte_copy and kelvo_peak_rss built in BUILD_DIR; use a Release build
# for figures that mean something.  KELVO_BENCH_RUNS (default 5) sets how
# many timed runs the best time is taken from; KELVO_BENCH_TIMEOUT (default
# 300 seconds) bounds the first, untimed run of each row, so that a run that
# would take hours is reported instead of waited for.
#
# The targets (at most 6 times the byte copy per pass, a peak under 8 MiB)
# are reported, not enforced.  The script fails when a kelvo run does not
# exit 0, when kelvo can not read back what it wrote, or when a
# pass-through, run through kelvo again, does not come back byte for byte;
# it still goes on with the other rows.
set -eu

script_dir=$(cd "$(dirname "$0")" && pwd)
build_dir=$(cd "${1:-$script_dir/../build-bench}" && pwd)
runs=${KELVO_BENCH_RUNS:-5}
time_limit=${KELVO_BENCH_TIMEOUT:-300}
target_ratio_x100=600
target_peak_kib=8192

kelvo=$build_dir/src/kelvo
generate=$build_dir/bench/kelvo_gen_large_smf
merge=$build_dir/bench/kelvo_merge_format0
byte_copy=$build_dir/bench/kelvo_byte_copy
peak_rss=$build_dir/bench/kelvo_peak_rss
for tool in "$kelvo" "$generate" "$merge" "$byte_copy" "$peak_rss"; do
    if [ ! -x "$tool" ]; then
        echo "run.sh: $tool is missing; build it first (cmake --build $build_dir)" >&2
        exit 2
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP
# kelvo creates nothing but the output and, for two passes, its temporary
# file here; running it in the scratch directory keeps even a stray file
# away from the caller's.
cd "$work"
export TMP=$work

now_ns() {
    if [ -n "${EPOCHREALTIME:-}" ]; then
        local t=${EPOCHREALTIME/[.,]/}  # microseconds
        echo $((10#$t * 1000))
    else
        date +%s%N
    fi
}

# limited COMMAND...: the command, ended after $time_limit seconds (status
# 124) where coreutils' timeout is at hand.
limited() {
    if command -v timeout >/dev/null; then
        timeout "$time_limit" "$@"
    else
        "$@"
    fi
}

# elapsed_ns COMMAND...: runs the command once and prints its wall time in
# nanoseconds; fails if it fails.
elapsed_ns() {
    local start
    start=$(now_ns)
    "$@" >run.out 2>run.err || {
        echo "run.sh: '$*' failed (status $?); its output:" >&2
        cat run.out run.err >&2
        return 1
    }
    echo $(($(now_ns) - start))
}

# best_of_pair SONG OPTION...: runs the byte copy of SONG and kelvo with the
# options on SONG by turns, $runs times each, so that both meet the same
# load on the machine; prints the best wall time of each in nanoseconds
# ("KELVO COPY"), and fails if any run fails.
best_of_pair() {
    local song=$1 kelvo_best=0 copy_best=0 t i
    shift
    for ((i = 0; i < runs; i++)); do
        t=$(elapsed_ns "$byte_copy" "$song" copy.MID) || return 1
        if [ "$copy_best" -eq 0 ] || [ "$t" -lt "$copy_best" ]; then copy_best=$t; fi
        t=$(elapsed_ns "$kelvo" "$@" "$song" out.MID) || return 1
        if [ "$kelvo_best" -eq 0 ] || [ "$t" -lt "$kelvo_best" ]; then kelvo_best=$t; fi
    done
    echo "$kelvo_best $copy_best"
}

# peak_kib COMMAND...: the command's maximum resident set size in KiB.
peak_kib() {
    local measure=("$peak_rss" rss.txt)
    if [ -x /usr/bin/time ] && /usr/bin/time -f %M -o rss.txt true 2>/dev/null; then
        measure=(/usr/bin/time -f %M -o rss.txt)
    fi
    "${measure[@]}" "$@" >/dev/null 2>&1 || {
        echo "run.sh: '$*' failed (status $?) while its memory was measured" >&2
        return 1
    }
    tail -n 1 rss.txt
}

ms() {  # nanoseconds as milliseconds with one decimal
    printf '%d.%d' $(($1 / 1000000)) $((($1 / 100000) % 10))
}

times_x() {  # a ratio times 100 as "N.NNx"
    printf '%d.%02dx' $(($1 / 100)) $(($1 % 100))
}

row_format='%-11s %-37s %6s %9s %8s %8s %9s %9s %8s  %s\n'
print_row() { printf "$row_format" "$@"; }

status=0

# bench_row LABEL SONG PASSES OPTION...: one line of the table.  The first
# run checks the exit status and that kelvo reads its own output back (for
# a pass-through, that the output comes back byte for byte); then the timed
# runs and the memory run.
bench_row() {
    local label=$1 song=$2 passes=$3
    shift 3
    local words="${*:-(pass-through)}" run_status=0
    limited "$kelvo" "$@" "$song" out.MID >kelvo.out 2>kelvo.err || run_status=$?
    if [ "$run_status" -ne 0 ]; then
        local why="FAILED, status $run_status"
        [ "$run_status" -eq 124 ] && why="TIMED OUT after ${time_limit} s"
        print_row "$label" "$words" "$passes" - - - - - - "$why"
        echo "run.sh: kelvo $words $song: $why; its output begins:" >&2
        head -n 5 kelvo.out >&2
        status=1
        return
    fi
    local warnings
    warnings=$(grep -c 'warning' kelvo.out || true)

    run_status=0
    limited "$kelvo" out.MID again.MID >again.out 2>again.err || run_status=$?
    if [ "$run_status" -ne 0 ]; then
        echo "run.sh: kelvo can not read back what it wrote with $words (status $run_status):" >&2
        head -n 5 again.out >&2
        status=1
    elif grep -q 'warning' again.out; then
        echo "run.sh: note: kelvo warns when it reads back what it wrote with $words:" >&2
        head -n 5 again.out >&2
    fi
    if [ $# -eq 0 ] && ! cmp -s out.MID again.MID; then
        echo "run.sh: kelvo's output of $song changes when run through kelvo again" >&2
        cmp out.MID again.MID >&2 || true
        status=1
    fi

    local times kelvo_ns copy_ns rss
    if ! times=$(best_of_pair "$song" "$@") || ! rss=$(peak_kib "$kelvo" "$@" "$song" out.MID); then
        print_row "$label" "$words" "$passes" - - - - - "$warnings" "FAILED on a later run"
        status=1
        return
    fi
    read -r kelvo_ns copy_ns <<<"$times"
    local ratio_x100=$((kelvo_ns * 100 / (copy_ns > 0 ? copy_ns : 1)))
    local per_pass_x100=$((ratio_x100 / passes))
    local misses=()
    [ "$per_pass_x100" -gt "$target_ratio_x100" ] && misses+=("time")
    [ "$rss" -ge "$target_peak_kib" ] && misses+=("memory")
    local verdict="met"
    [ ${#misses[@]} -gt 0 ] && verdict="missed: ${misses[*]}"
    print_row "$label" "$words" "$passes" "$(ms "$kelvo_ns")" "$(ms "$copy_ns")" "$(times_x "$ratio_x100")" \
        "$(times_x "$per_pass_x100")" "$rss" "$warnings" "$verdict"
    rm -f out.MID again.MID
}

# best_ns OPTION... SONG: the best wall time of $runs kelvo runs on SONG.
best_ns() {
    local best=0 t i
    for ((i = 0; i < runs; i++)); do
        t=$(elapsed_ns "$kelvo" "$@" out.MID) || return 1
        if [ "$best" -eq 0 ] || [ "$t" -lt "$best" ]; then best=$t; fi
    done
    echo "$best"
}

# split_cost LABEL SONG PLAIN YARDSTICK: what -Sc adds to a pass-through of
# SONG, which is the same run on PLAIN (the song the split makes), set
# against one pass over YARDSTICK (the same song in the shape of SONG).
# "met" when the split costs at most that one pass.
split_cost() {
    local label=$1 song=$2 plain=$3 yardstick=$4 with without pass
    if ! with=$(best_ns -Sc "$song") || ! without=$(best_ns "$plain") || ! pass=$(best_ns "$yardstick"); then
        echo "run.sh: the split's cost on $song could not be timed" >&2
        status=1
        return
    fi
    local added=$((with > without ? with - without : 0))
    local verdict="met"
    [ "$added" -gt "$pass" ] && verdict="missed"
    printf '%-15s -Sc %s ms, without the split %s ms: the split adds %s ms; one pass %s ms (%s): %s\n' \
        "$label" "$(ms "$with")" "$(ms "$without")" "$(ms "$added")" "$(ms "$pass")" \
        "$(times_x $((added * 100 / (pass > 0 ? pass : 1))))" "$verdict"
}

# census_cost LABEL SONG: what the census of channels adds to a run: -Et2
# (which needs it, and drops nothing from a song whose tracks all play)
# less the pass-through, set against the pass-through.  "met" when it costs
# at most half a pass.
census_cost() {
    local label=$1 song=$2 with without
    if ! with=$(best_ns -Et2 "$song") || ! without=$(best_ns "$song"); then
        echo "run.sh: the census's cost on $song could not be timed" >&2
        status=1
        return
    fi
    local added=$((with > without ? with - without : 0))
    local verdict="met"
    [ $((added * 2)) -gt "$without" ] && verdict="missed"
    printf '%-15s -Et2 %s ms, pass-through %s ms: the census adds %s ms (%s of a pass): %s\n' \
        "$label" "$(ms "$with")" "$(ms "$without")" "$(ms "$added")" \
        "$(times_x $((added * 100 / (without > 0 ? without : 1))))" "$verdict"
}

# check_copy SONG: the yardstick must copy SONG byte for byte.
check_copy() {
    "$byte_copy" "$1" copy.MID
    cmp -s "$1" copy.MID || { echo "run.sh: the byte copy is not a copy" >&2; exit 1; }
    rm -f copy.MID
}

echo "Targets: at most $((target_ratio_x100 / 100))x the byte copy per pass," \
    "peak under $((target_peak_kib / 1024)) MiB (best of $runs runs)."
print_row file options passes "kelvo ms" "copy ms" ratio "per pass" "peak KiB" warnings targets

"$generate" song-1MB.MID 1048576
check_copy song-1MB.MID
bench_row "song 1 MB" song-1MB.MID 1
rm -f song-1MB.MID

"$generate" song-10MB.MID 10485760
check_copy song-10MB.MID
bench_row "song 10 MB" song-10MB.MID 1
bench_row "song 10 MB" song-10MB.MID 1 -Fe -Ft -Fr2 -Rp
bench_row "song 10 MB" song-10MB.MID 1 -Et -Fe -Ft -Fr -Rp -Rg
bench_row "song 10 MB" song-10MB.MID 2 -Ec -Et -Fe -Ft -Fr -Gb -Ge -Rg -Rp
bench_row "song 10 MB" song-10MB.MID 2 -Sc
"$merge" song-10MB.MID format0-10MB.MID
"$merge" --one-channel song-10MB.MID one-track-10MB.MID
bench_row "format 0" format0-10MB.MID 2 -Sc
bench_row "format 0" format0-10MB.MID 3 -Sc -Ec -Et -Fe -Ft -Fr -Gb -Ge -Rg -Rp
bench_row "one track" one-track-10MB.MID 1
if "$kelvo" -Sc format0-10MB.MID split-10MB.MID >/dev/null 2>&1; then
    echo
    echo "What the split adds (at most one pass over the same song in the same shape):"
    split_cost "song 10 MB" song-10MB.MID song-10MB.MID song-10MB.MID
    split_cost "format 0" format0-10MB.MID split-10MB.MID one-track-10MB.MID
else
    echo "run.sh: kelvo -Sc failed on the format-0 song" >&2
    status=1
fi
echo
echo "What the census of channels under -Fr and -Et adds (at most half a pass):"
census_cost "song 10 MB" song-10MB.MID
rm -f song-10MB.MID format0-10MB.MID one-track-10MB.MID split-10MB.MID

"$generate" --drums drums-10MB.MID 10485760 33
check_copy drums-10MB.MID
bench_row "drums 10 MB" drums-10MB.MID 1 -Rg
rm -f drums-10MB.MID

exit "$status"
