#!/usr/bin/env bash
# Builds kelvo, makes a sample song and cleans it up with a log.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target kelvo kelvo_make_sample
mkdir -p build/demo
rm -f build/demo/*
build/tools/kelvo_make_sample build/demo/sample.mid
build/src/kelvo -L -EctFetrGbeRgp build/demo/sample.mid build/demo/clean.mid
echo
echo "--- build/demo/clean.LOG"
cat build/demo/clean.LOG
ls -l build/demo
