#!/usr/bin/env bash
# Builds kelvo and runs every test, in build-test/.  With --sanitize the build
# uses AddressSanitizer and UndefinedBehaviorSanitizer, in build-sanitize/;
# with --thread, ThreadSanitizer, in build-thread/, for the tests that clean
# songs on several threads at once (the library's and the collections').
# With --fuzz, a clang build with the sanitizers and libFuzzer, in
# build-fuzz/, runs every test and then fuzzes for KELVO_FUZZ_SECONDS
# (default 90) from a seed corpus made of the tests' songs; any finding
# fails.  Each build has its own folder (tools/demo.sh uses build-demo/), so
# that none undoes another.  With --web, the page: the WebAssembly module
# and the page in build-web/ (tools/web.sh), every test in build-test/, whose
# songs are kept for the module's test of equivalence with the program
# (tests/web/module.test.mjs), then the page's tests in chromium
# (tests/web/*.test.mjs).  KELVO_JOBS (default: every processor) sets the
# parallel jobs of the build and of ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
kelvo_install_build_packages
kelvo_install_test_packages
jobs=${KELVO_JOBS:-$(nproc 2>/dev/null || echo 2)}

if [ "${1:-}" = --web ]; then
    kelvo_install_web_test_packages
    # The page's npm packages, as its lockfile has them.
    for folder in web web/page; do
        if [ -f "$folder/package-lock.json" ]; then
            (cd "$folder" && npm ci --no-audit --no-fund)
        fi
    done
    tools/web.sh --build-only
    build=build-test
    cmake -S . -B "$build" -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_WERROR=ON
    cmake --build "$build" -j "$jobs"
    # The module's songs: every song the tests write, the sample song and
    # small benchmark songs.
    songs=$build/web-songs
    rm -rf "$songs"
    mkdir -p "$songs"
    KELVO_TEST_SONGS=$PWD/$songs ctest --test-dir "$build" --output-on-failure -j "$jobs"
    "$build"/tools/kelvo_make_sample "$songs/sample.mid"
    "$build"/bench/kelvo_gen_large_smf "$songs/bench-16k.mid" 16000 6
    "$build"/bench/kelvo_gen_large_smf --drums "$songs/drums-16k.mid" 16000
    export KELVO_NATIVE=$PWD/$build/src/kelvo KELVO_WEB_BUILD=$PWD/build-web KELVO_WEB_DIR=$PWD/build-web
    # The page's test keeps its screenshot of the piano roll there.
    export KELVO_WEB_SONGS=$PWD/$songs KELVO_WEB_SHOTS=$PWD/$build/web-shots
    node tests/web/module.test.mjs
    for t in tests/web/*.test.mjs; do
        [ "$t" = tests/web/module.test.mjs ] || node "$t"
    done
    exit 0
fi

build=build-test
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_WERROR=ON)
case "${1:-}" in
    --sanitize)
        build=build-sanitize
        flags=(-DCMAKE_BUILD_TYPE=Debug -DKELVO_WERROR=ON -DKELVO_SANITIZE=ON)
        ;;
    --thread)
        build=build-thread
        flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_WERROR=ON -DKELVO_TSAN=ON)
        ;;
    --fuzz)
        kelvo_install_fuzz_packages
        build=build-fuzz
        flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DKELVO_WERROR=ON
               -DKELVO_SANITIZE=ON -DKELVO_FUZZ=ON)
        ;;
esac
cmake -S . -B "$build" -DBUILD_TESTING=ON "${flags[@]}"
cmake --build "$build" -j "$jobs"
if [ "$build" = build-thread ]; then
    # The tests that clean songs on several threads at once: the library's,
    # and the collections' (kelvo's pool of --jobs threads).
    ctest --test-dir "$build" --output-on-failure -j "$jobs" -R 'library_threads|batch_'
    exit 0
fi
if [ "$build" != build-fuzz ]; then
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
    exit 0
fi

# The seeds: every song the tests write, the sample song and small
# benchmark songs, each behind several command lines.
fuzz=$build/fuzz
rm -rf "$fuzz/songs" "$fuzz/seeds"
mkdir -p "$fuzz/songs" "$fuzz/seeds" "$fuzz/corpus"
KELVO_TEST_SONGS=$PWD/$fuzz/songs ctest --test-dir "$build" --output-on-failure -j "$jobs"
"$build"/tools/kelvo_make_sample "$fuzz/songs/sample.mid"
"$build"/bench/kelvo_gen_large_smf "$fuzz/songs/bench-16k.mid" 16000 6
"$build"/bench/kelvo_gen_large_smf "$fuzz/songs/bench-60k.mid" 60000 17
"$build"/bench/kelvo_gen_large_smf --drums "$fuzz/songs/drums-16k.mid" 16000
"$build"/tests/fuzz/kelvo_fuzz_seeds "$fuzz/seeds" "$fuzz/songs"

# The runs happen in a folder of the fuzzer's own, in memory when possible.
work=$(mktemp -d /dev/shm/kelvo-fuzz.XXXXXX 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=${KELVO_FUZZ_SECONDS:-90}
echo "Fuzzing for $seconds seconds; findings go to $fuzz/"
# -close_fd_mask=2: kelvo's console would flood the log; libFuzzer and the
# sanitizers keep a standard error of their own.
if ! KELVO_FUZZ_DIR=$work "$build"/tests/fuzz/kelvo_fuzz -max_total_time="$seconds" -timeout=20 \
        -rss_limit_mb=4096 -dict=tests/fuzz/smf.dict -close_fd_mask=2 -print_final_stats=1 \
        -artifact_prefix="$fuzz/" "$fuzz/corpus" "$fuzz/seeds"; then
    echo "The fuzzer found a fault; the input is in $fuzz/ (crash-*, leak-*, timeout-*, oom-*)." >&2
    echo "Replay it with $build/tests/fuzz/kelvo_fuzz_replay FILE; once fixed, keep it in" >&2
    echo "tests/fuzz/regressions/, named for what it broke." >&2
    exit 1
fi
