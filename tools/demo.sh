#!/usr/bin/env bash
# Builds kelvo (in build-demo/, apart from the test builds, so that neither
# undoes the other), makes a sample song and cleans it up with a log, once
# with named files and once as a pipe.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh

build=build-demo
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target kelvo kelvo_make_sample
demo=$build/demo
mkdir -p "$demo"
rm -f "$demo"/*
"$build"/tools/kelvo_make_sample "$demo"/sample.mid
"$build"/src/kelvo -L -EctFetrGbeRgp "$demo"/sample.mid "$demo"/clean.mid
echo
echo "--- $demo/clean.LOG"
cat "$demo"/clean.LOG
echo
echo "--- cat sample.mid | kelvo -EctFetrGbeRgp - - > piped.mid"
cat "$demo"/sample.mid | "$build"/src/kelvo -EctFetrGbeRgp - - > "$demo"/piped.mid
cmp "$demo"/clean.mid "$demo"/piped.mid && echo "piped.mid is clean.mid, byte for byte"
echo
ls -l "$demo"
