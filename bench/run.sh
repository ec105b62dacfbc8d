#!/usr/bin/env bash
# Times kelvo against a plain stdio byte copy on generated 1 MB and 10 MB
# songs and reports kelvo's peak memory.
#
#   bench/run.sh [BUILD_DIR]      (default: ../build next to this script)
#
# Needs the targets kelvo, kelvo_gen_large_smf, kelvo_byte_copy and
# kelvo_peak_rss built in BUILD_DIR; use a Release build for figures that
# mean something.  Fails when kelvo does not exit 0 or when its output, run
# through kelvo again, does not come back byte for byte.
set -eu

script_dir=$(cd "$(dirname "$0")" && pwd)
build_dir=$(cd "${1:-$script_dir/../build}" && pwd)
runs=${KELVO_BENCH_RUNS:-5}

kelvo=$build_dir/src/kelvo
generate=$build_dir/bench/kelvo_gen_large_smf
byte_copy=$build_dir/bench/kelvo_byte_copy
peak_rss=$build_dir/bench/kelvo_peak_rss
for tool in "$kelvo" "$generate" "$byte_copy" "$peak_rss"; do
    if [ ! -x "$tool" ]; then
        echo "run.sh: $tool is missing; build it first (cmake --build $build_dir)" >&2
        exit 2
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP
# kelvo creates nothing but the output here; running it in the scratch
# directory keeps even a stray file away from the caller's.
cd "$work"

now_ns() {
    if [ -n "${EPOCHREALTIME:-}" ]; then
        local t=${EPOCHREALTIME/[.,]/}  # microseconds
        echo $((10#$t * 1000))
    else
        date +%s%N
    fi
}

# best_of COMMAND...: runs the command $runs times, prints the best wall
# time in nanoseconds, and fails if any run fails.
best_of() {
    local best=0 start elapsed i
    for ((i = 0; i < runs; i++)); do
        start=$(now_ns)
        "$@" >run.out 2>run.err || {
            echo "run.sh: '$*' failed (status $?); its output:" >&2
            cat run.out run.err >&2
            return 1
        }
        elapsed=$(($(now_ns) - start))
        if [ "$best" -eq 0 ] || [ "$elapsed" -lt "$best" ]; then best=$elapsed; fi
    done
    echo "$best"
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

printf '%-8s %10s %10s %7s %10s\n' size "kelvo ms" "copy ms" ratio "peak KiB"
status=0
for size in 1048576 10485760; do
    song=song-$size.MID
    "$generate" "$song" "$size"

    # Correctness first: a clean pass-through, and a second pass that
    # changes nothing.
    "$kelvo" "$song" once.MID >kelvo.out 2>kelvo.err || {
        echo "run.sh: kelvo failed on $song (status $?):" >&2
        cat kelvo.out >&2
        exit 1
    }
    if grep -q 'warning' kelvo.out; then
        echo "run.sh: note: kelvo warned about the generated $song:" >&2
        head -n 5 kelvo.out >&2
    fi
    "$kelvo" once.MID twice.MID >kelvo.out 2>kelvo.err || {
        echo "run.sh: kelvo failed on its own output (status $?):" >&2
        cat kelvo.out >&2
        exit 1
    }
    if ! cmp -s once.MID twice.MID; then
        echo "run.sh: kelvo's output of $song changes when run through kelvo again" >&2
        cmp once.MID twice.MID >&2 || true
        status=1
    fi

    kelvo_ns=$(best_of "$kelvo" "$song" out.MID)
    copy_ns=$(best_of "$byte_copy" "$song" copy.MID)
    cmp -s "$song" copy.MID || { echo "run.sh: the byte copy is not a copy" >&2; exit 1; }
    rss=$(peak_kib "$kelvo" "$song" out.MID)
    ratio_x100=$((kelvo_ns * 100 / (copy_ns > 0 ? copy_ns : 1)))
    printf '%-8s %10s %10s %6d.%02dx %10s\n' "$((size / 1048576)) MB" "$(ms "$kelvo_ns")" \
        "$(ms "$copy_ns")" $((ratio_x100 / 100)) $((ratio_x100 % 100)) "$rss"
    rm -f "$song" once.MID twice.MID out.MID copy.MID
done
exit "$status"
