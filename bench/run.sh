#!/usr/bin/env bash
# Times kelvo against a plain stdio byte copy of the same file, each ratio
# the median of the ratios of several pairs of runs taken by turns with the
# copy (a pair meets one speed of a shared machine), and reports
# kelvo's peak memory (from wait4), row by row against the targets:
#   - the 10 MB song: no option; the one-pass filters -Fe -Ft -Fr2 -Rp;
#     every option (two passes); the same with -L, against the run without;
#   - a 20 MB song in one track of one channel, no option;
#   - -Sc on the 10 MB song merged into format 0, and what the split adds:
#     the time of -Sc less that of the song it makes, set against one pass
#     over the same events in one track of one channel;
#   - a 10 MB song of 32 long drum tracks, through -Rg;
#   - a 64-track 50 MB song with every option;
# and then the growth with the file's size (the pass-through of 1, 5, 20
# and 50 MB songs) and what the census of channels under -Fr and -Et adds.
#
#   bench/run.sh [--explore] [BUILD_DIR]   (default: ../build-bench next to this script)
#
# Needs the targets kelvo, kelvo_gen_large_smf, kelvo_merge_format0,
# kelvo_byte_copy and kelvo_peak_rss built in BUILD_DIR; use a Release build
# for figures that mean something:
#
#   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
#   cmake --build build-bench -j "$(nproc)"
#
# KELVO_BENCH_RUNS (default 7, at least 7 counts) sets how many timed runs
# the median is taken from; KELVO_BENCH_CPU (default 0) the processor every
# run is pinned to, where taskset is at hand, so that no run is helped by
# idle cores (empty: not pinned); KELVO_BENCH_TIMEOUT (default 300 seconds) bounds the first,
# untimed run of each row, so that a run that would take hours is reported
# instead of waited for.  Last, bench/batch.sh times a collection
# (KELVO_BENCH_BATCH=0 leaves it out; KELVO_BENCH_BATCH_RUNS, default 3),
# and bench/repair.sh tells what --repair mends and costs
# (KELVO_BENCH_REPAIR=0 leaves it out).
#
# A missed target is marked in the last column, and the script exits 1 at
# the end; with --explore (for trying things out) missed targets are only
# reported.  The script also fails when a kelvo run does not exit 0, when
# kelvo can not read back what it wrote, or when a pass-through, run through
# kelvo again, does not come back byte for byte; it still goes on with the
# other rows.
set -eu

script_dir=$(cd "$(dirname "$0")" && pwd)
bench_name=run.sh
. "$script_dir/common.sh"
bench_read_words "$@"
runs=${KELVO_BENCH_RUNS:-7}
time_limit=${KELVO_BENCH_TIMEOUT:-300}
cpu=${KELVO_BENCH_CPU-0}

kelvo_binary=$build_dir/src/kelvo
# Every timed run writes over the output of the run before it.
kelvo=("$kelvo_binary" --overwrite)
generate=$build_dir/bench/kelvo_gen_large_smf
merge=$build_dir/bench/kelvo_merge_format0
byte_copy=$build_dir/bench/kelvo_byte_copy
peak_rss=$build_dir/bench/kelvo_peak_rss
bench_need_tools "$kelvo_binary" "$generate" "$merge" "$byte_copy" "$peak_rss"

bench_pin_to "$cpu"

# kelvo creates nothing but the output, its log and, for two passes, its
# temporary file in the scratch folder; running it there keeps even a
# stray file away from the caller's.
bench_enter_work bench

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

# elapsed_ns COMMAND...: runs the command once, pinned, and prints its wall
# time in nanoseconds; fails if it fails.
elapsed_ns() {
    local start
    start=$(now_ns)
    "${pin[@]}" "$@" >run.out 2>run.err || {
        echo "run.sh: '$*' failed (status $?); its output:" >&2
        cat run.out run.err >&2
        return 1
    }
    echo $(($(now_ns) - start))
}

median() {  # of the numbers given
    printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"
}

# median_of_pair SONG OPTION...: runs the byte copy of SONG and kelvo with
# the options on SONG by turns, $runs times each, so that both meet the same
# load on the machine; prints the median wall time of each in nanoseconds
# and the median of the ratios pair by pair, times 100 ("KELVO COPY RATIO":
# a pair shares the machine's speed of the moment, which drifts on a shared
# machine), and fails if any run fails.
median_of_pair() {
    local song=$1 t c i
    local kelvo_times=() copy_times=() ratios=()
    shift
    for ((i = 0; i < runs; i++)); do
        c=$(elapsed_ns "$byte_copy" "$song" copy.MID) || return 1
        copy_times+=("$c")
        t=$(elapsed_ns "${kelvo[@]}" "$@" "$song" out.MID) || return 1
        kelvo_times+=("$t")
        ratios+=("$((t * 100 / (c > 0 ? c : 1)))")
    done
    rm -f copy.MID
    echo "$(median "${kelvo_times[@]}") $(median "${copy_times[@]}") $(median "${ratios[@]}")"
}

# median_ratio_of_runs FIRST_WORDS -- SECOND_WORDS: kelvo with each set of
# words (each ending in its song) by turns, $runs times; prints the median
# wall time of the first and the median of the ratios first/second pair by
# pair, times 100.
median_ratio_of_runs() {
    local first=() second=() t u i
    while [ "$1" != "--" ]; do first+=("$1"); shift; done
    shift
    second=("$@")
    local times=() ratios=()
    for ((i = 0; i < runs; i++)); do
        t=$(elapsed_ns "${kelvo[@]}" "${first[@]}" out.MID) || return 1
        u=$(elapsed_ns "${kelvo[@]}" "${second[@]}" out.MID) || return 1
        times+=("$t")
        ratios+=("$((t * 100 / (u > 0 ? u : 1)))")
    done
    echo "$(median "${times[@]}") $(median "${ratios[@]}")"
}

# median_ns OPTION... SONG: the median wall time of $runs kelvo runs.
median_ns() {
    local t i times=()
    for ((i = 0; i < runs; i++)); do
        t=$(elapsed_ns "${kelvo[@]}" "$@" out.MID) || return 1
        times+=("$t")
    done
    median "${times[@]}"
}

# peak_kib COMMAND...: the command's maximum resident set size in KiB.
peak_kib() {
    "${pin[@]}" "$peak_rss" rss.txt "$@" >/dev/null 2>&1 || {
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

row_format='%-13s %-38s %9s %8s %7s %9s %8s  %s\n'
print_row() { printf "$row_format" "$@"; }

status=0
missed=0

# check_run OPTION... SONG: the first run of a row, untimed: it must exit 0
# and kelvo must read its own output back; a pass-through must come back
# byte for byte.  Prints the number of warnings; fails (after saying why
# on standard error) when the run failed.
check_run() {
    local song=${*: -1} run_status=0
    local options=("${@:1:$#-1}")
    limited "${pin[@]}" "${kelvo[@]}" "${options[@]}" "$song" out.MID >kelvo.out 2>kelvo.err || run_status=$?
    if [ "$run_status" -ne 0 ]; then
        local why="FAILED, status $run_status"
        [ "$run_status" -eq 124 ] && why="TIMED OUT after ${time_limit} s"
        echo "run.sh: kelvo ${options[*]} $song: $why; its output begins:" >&2
        head -n 5 kelvo.out >&2
        echo "$why"
        return 1
    fi
    run_status=0
    limited "${kelvo[@]}" out.MID again.MID >again.out 2>again.err || run_status=$?
    if [ "$run_status" -ne 0 ]; then
        echo "run.sh: kelvo can not read back what it wrote with ${options[*]} (status $run_status):" >&2
        head -n 5 again.out >&2
        status=1
    elif grep -q 'warning' again.out; then
        echo "run.sh: note: kelvo warns when it reads back what it wrote with ${options[*]}:" >&2
        head -n 5 again.out >&2
    fi
    if [ ${#options[@]} -eq 0 ] && ! cmp -s out.MID again.MID; then
        echo "run.sh: kelvo's output of $song changes when run through kelvo again" >&2
        cmp out.MID again.MID >&2 || true
        status=1
    fi
    rm -f again.MID
    grep -c 'warning' kelvo.out || true
}

# judge MISSES...: the verdict of a row on its targets, given what it
# missed (none: met), left in $verdict for the row's last column; a row
# that missed anything counts towards the exit status.  Every row ends with
# it: a new row builds its list of misses and prints "$target: $verdict".
verdict=""
judge() {
    if [ $# -eq 0 ]; then
        verdict="met"
    else
        verdict="MISSED: $*"
        missed=$((missed + 1))
    fi
}

# bench_row LABEL SONG RATIO_X100 PEAK_KIB OPTION...: one row against the
# byte copy: the median ratio must be at most RATIO_X100/100, the peak at
# most PEAK_KIB (0: no memory target).  Leaves the median time of kelvo in
# $row_ns for the rows that build on it.
row_ns=0
bench_row() {
    local label=$1 song=$2 ratio_target=$3 peak_target=$4
    shift 4
    local words="${*:-(no option)}" warnings
    row_ns=0
    if ! warnings=$(check_run "$@" "$song"); then
        print_row "$label" "$words" - - - - - "$warnings"
        status=1
        missed=$((missed + 1))
        return
    fi
    local times kelvo_ns copy_ns rss
    if ! times=$(median_of_pair "$song" "$@") || ! rss=$(peak_kib "${kelvo[@]}" "$@" "$song" out.MID); then
        print_row "$label" "$words" - - - - - "FAILED on a later run"
        status=1
        missed=$((missed + 1))
        return
    fi
    local ratio_x100
    read -r kelvo_ns copy_ns ratio_x100 <<<"$times"
    row_ns=$kelvo_ns
    local misses=() target="<= $(times_x "$ratio_target")"
    [ "$ratio_x100" -gt "$ratio_target" ] && misses+=("time")
    if [ "$peak_target" -gt 0 ]; then
        target="$target, <= $((peak_target / 1024)) MiB"
        [ "$rss" -gt "$peak_target" ] && misses+=("memory")
    fi
    judge "${misses[@]}"
    print_row "$label" "$words" "$(ms "$kelvo_ns")" "$(ms "$copy_ns")" "$(times_x "$ratio_x100")" "$rss" \
        "$warnings" "$target: $verdict"
    rm -f out.MID
}

# log_row LABEL SONG BASE_NS OPTION...: the run with -L against the same
# run without it (BASE_NS), at most 1.25 times as long.
log_row() {
    local label=$1 song=$2 base=$3 warnings timed rss with ratio_x100
    shift 3
    if [ "$base" -eq 0 ] || ! warnings=$(check_run -L "$@" "$song") ||
        ! timed=$(median_ratio_of_runs -L "$@" "$song" -- "$@" "$song") ||
        ! rss=$(peak_kib "${kelvo[@]}" -L "$@" "$song" out.MID); then
        print_row "$label" "-L $*" - - - - - "FAILED"
        status=1
        missed=$((missed + 1))
        return
    fi
    read -r with ratio_x100 <<<"$timed"
    local misses=()
    [ "$ratio_x100" -gt 125 ] && misses+=("time")
    judge "${misses[@]}"
    print_row "$label" "-L $*" "$(ms "$with")" "-" "$(times_x "$ratio_x100")" "$rss" "$warnings" \
        "<= 1.25x the run without -L, pair by pair ($(ms "$base") ms): $verdict"
    rm -f out.MID out.LOG
}

# split_cost LABEL SONG PLAIN YARDSTICK: what -Sc adds to a run on SONG,
# which is the same run on PLAIN (the song the split makes), set against
# one pass over YARDSTICK (the same song in one track of one channel, which
# kelvo takes without -Sc): at most half a pass.
split_cost() {
    local label=$1 song=$2 plain=$3 yardstick=$4 t u v i
    local withs=() withouts=() passes=() shares=()
    for ((i = 0; i < runs; i++)); do
        if ! t=$(elapsed_ns "${kelvo[@]}" -Sc "$song" out.MID) || ! u=$(elapsed_ns "${kelvo[@]}" "$plain" out.MID) ||
            ! v=$(elapsed_ns "${kelvo[@]}" "$yardstick" out.MID); then
            echo "run.sh: the split's cost on $song could not be timed" >&2
            status=1
            missed=$((missed + 1))
            return
        fi
        withs+=("$t")
        withouts+=("$u")
        passes+=("$v")
        # Taken by turns, so that each share meets one speed of the machine.
        shares+=("$(((t > u ? t - u : 0) * 100 / (v > 0 ? v : 1)))")
    done
    local with without pass share
    with=$(median "${withs[@]}")
    without=$(median "${withouts[@]}")
    pass=$(median "${passes[@]}")
    share=$(median "${shares[@]}")
    local added=$((with > without ? with - without : 0)) misses=()
    [ "$share" -gt 50 ] && misses+=("time")
    judge "${misses[@]}"
    print_row "$label" "what -Sc adds" "$(ms "$added")" - "$(times_x "$share")" - - \
        "<= 0.50 pass ($(ms "$pass") ms; -Sc $(ms "$with"), its output $(ms "$without")): $verdict"
}

# check_copy SONG: the yardstick must copy SONG byte for byte.
check_copy() {
    "$byte_copy" "$1" copy.MID
    cmp -s "$1" copy.MID || { echo "run.sh: the byte copy is not a copy" >&2; exit 1; }
    rm -f copy.MID
}

every_option=(-Ec -Et -Fe -Ft -Fr -Gb -Ge -Rg -Rp)
mib=1048576

echo "kelvo against a byte copy of the same file: medians of $runs runs," \
    "${pin[*]:-not pinned to a processor}; peaks from wait4."
print_row run options "kelvo ms" "copy ms" ratio "peak KiB" warnings "target"

"$generate" song-10MB.MID $((10 * mib))
check_copy song-10MB.MID
bench_row "song 10 MB" song-10MB.MID 200 0
bench_row "song 10 MB" song-10MB.MID 250 0 -Fe -Ft -Fr2 -Rp
bench_row "song 10 MB" song-10MB.MID 450 0 "${every_option[@]}"
log_row "song 10 MB" song-10MB.MID "$row_ns" "${every_option[@]}"

"$generate" song-20MB.MID $((20 * mib))
"$merge" --one-channel song-20MB.MID one-track-20MB.MID
rm -f song-20MB.MID
bench_row "one track 20 MB" one-track-20MB.MID 300 $((100 * 1024))
rm -f one-track-20MB.MID

"$merge" song-10MB.MID format0-10MB.MID
bench_row "format 0 10 MB" format0-10MB.MID 400 $((40 * 1024)) -Sc
"$merge" --one-channel song-10MB.MID one-track-10MB.MID
if "${kelvo[@]}" -Sc format0-10MB.MID split-10MB.MID >/dev/null 2>&1; then
    split_cost "format 0 10 MB" format0-10MB.MID split-10MB.MID one-track-10MB.MID
else
    echo "run.sh: kelvo -Sc failed on the format-0 song" >&2
    status=1
fi
rm -f format0-10MB.MID one-track-10MB.MID split-10MB.MID

"$generate" --drums drums-10MB.MID $((10 * mib)) 33
check_copy drums-10MB.MID
bench_row "drums 10 MB" drums-10MB.MID 300 0 -Rg
rm -f drums-10MB.MID

"$generate" song-50MB.MID $((50 * mib)) 64
bench_row "64 tracks 50 MB" song-50MB.MID 450 $((8 * 1024)) "${every_option[@]}"

echo
echo "Growth with the file's size (no option; the time per MB should stay flat, the peak follows the largest track):"
print_row size options "kelvo ms" "copy ms" ratio "peak KiB" warnings "ms per MB"
for size in 1 5 20 50; do
    song=song-${size}MB.MID
    [ -f "$song" ] || "$generate" "$song" $((size * mib))
    if ! warnings=$(check_run "$song") || ! times=$(median_of_pair "$song") ||
        ! rss=$(peak_kib "${kelvo[@]}" "$song" out.MID); then
        print_row "$size MB" "(no option)" - - - - - FAILED
        status=1
        continue
    fi
    read -r kelvo_ns copy_ns ratio_x100 <<<"$times"
    print_row "$size MB" "(no option)" "$(ms "$kelvo_ns")" "$(ms "$copy_ns")" \
        "$(times_x "$ratio_x100")" "$rss" "$warnings" "$(ms $((kelvo_ns / size)))"
    [ "$song" = song-10MB.MID ] || rm -f "$song"
done
rm -f song-50MB.MID out.MID

echo
echo "What the census of channels under -Fr and -Et adds (at most half a pass):"
if with=$(median_ns -Et2 song-10MB.MID) && without=$(median_ns song-10MB.MID); then
    added=$((with > without ? with - without : 0))
    misses=()
    [ $((added * 2)) -gt "$without" ] && misses+=("time")
    judge "${misses[@]}"
    printf 'song 10 MB: -Et2 %s ms, no option %s ms: the census adds %s ms (%s of a pass): %s\n' \
        "$(ms "$with")" "$(ms "$without")" "$(ms "$added")" \
        "$(times_x $((added * 100 / (without > 0 ? without : 1))))" "$verdict"
else
    echo "run.sh: the census's cost could not be timed" >&2
    status=1
fi
rm -f song-10MB.MID out.MID

# A collection of songs on every core, against --jobs=1 and a shell loop;
# not pinned, since its point is the cores.  KELVO_BENCH_BATCH=0 leaves it out.
# It exits 3 when it only missed a target.
if [ "${KELVO_BENCH_BATCH:-1}" != 0 ]; then
    echo
    echo "A collection of 400 songs, every option (bench/batch.sh):"
    batch_status=0
    KELVO_BENCH_RUNS=${KELVO_BENCH_BATCH_RUNS:-3} "$script_dir/batch.sh" "$build_dir" || batch_status=$?
    case "$batch_status" in
        0) ;;
        3) missed=$((missed + 1)) ;;
        *) status=1 ;;
    esac
fi

# What --repair brings over the test corpus and a damaged set, and what it
# costs on a clean song.  KELVO_BENCH_REPAIR=0 leaves it out; it exits 3
# when it only missed a target.
if [ "${KELVO_BENCH_REPAIR:-1}" != 0 ]; then
    echo
    echo "What --repair mends and costs (bench/repair.sh):"
    repair_status=0
    "$script_dir/repair.sh" "$build_dir" || repair_status=$?
    case "$repair_status" in
        0) ;;
        3) missed=$((missed + 1)) ;;
        *) status=1 ;;
    esac
fi

echo
if [ "$missed" -eq 0 ]; then
    echo "Every target met."
elif [ -n "$explore" ]; then
    echo "$missed target row(s) MISSED (--explore: reported only)."
else
    echo "$missed target row(s) MISSED."
    status=1
fi
exit "$status"
