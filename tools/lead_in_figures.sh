#!/usr/bin/env bash
# How much --reset-room and --pace move the songs of a folder: cleans every
# file in it as one collection under -Gb --reset-room --pace (the options
# given after the folder replace those) with a JSON report, and tells how
# many songs start later, by how much at most, and the 95th percentile of
# the time added, over the songs cleaned and over those moved.
#
#   tools/lead_in_figures.sh KELVO SONG_FOLDER [OPTIONS...]
#
# The tests' songs make a corpus: KELVO_TEST_SONGS=DIR ctest --test-dir
# build-test keeps every file a test writes in DIR.
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 KELVO SONG_FOLDER [OPTIONS...]" >&2
    exit 1
fi
kelvo=$1
songs=$2
shift 2
options=("$@")
if [ ${#options[@]} -eq 0 ]; then
    options=(-Gb --reset-room --pace)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
find "$songs" -maxdepth 1 -type f | sort > "$work/list"
# Refused and failed songs are part of a corpus of the tests: status 2 is
# expected.
"$kelvo" "${options[@]}" --out-dir="$work/out" --files-from="$work/list" --report="$work/report.jsonl" \
    2> "$work/summary" || true

grep '"outcome":"cleaned"' "$work/report.jsonl" | grep -o '"usec_added":[0-9]*' | cut -d: -f2 | sort -n > "$work/added"
cleaned=$(wc -l < "$work/added")
awk '$1 > 0' "$work/added" > "$work/moved"
moved=$(wc -l < "$work/moved")

# The value at rank ceil(p * n) of the sorted values, in milliseconds.
percentile() {
    awk -v p="$2" '{ v[NR] = $1 } END {
        if (NR == 0) { print "-"; exit }
        r = int(p * NR); if (r < p * NR) r++; if (r < 1) r = 1
        printf "%.1f\n", v[r] / 1000 }' "$1"
}

echo "files:                 $(wc -l < "$work/list")"
echo "songs cleaned:         $cleaned"
echo "songs moved:           $moved"
echo "most added:            $(percentile "$work/added" 1) ms"
echo "95th percentile added: $(percentile "$work/added" 0.95) ms (all songs cleaned)"
echo "95th percentile added: $(percentile "$work/moved" 0.95) ms (songs moved)"
echo "median added:          $(percentile "$work/moved" 0.5) ms (songs moved)"
echo "summary of the run:"
tail -n 3 "$work/summary"
