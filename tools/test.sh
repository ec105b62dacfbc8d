#!/usr/bin/env bash
# Builds kelvo and runs every test, in build-test/.  With --sanitize the build
# uses AddressSanitizer and UndefinedBehaviorSanitizer, in build-sanitize/.
# Each build has its own folder (tools/demo.sh uses build-demo/), so that
# none undoes another.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh

build=build-test
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_WERROR=ON)
if [ "${1:-}" = "--sanitize" ]; then
    build=build-sanitize
    flags=(-DCMAKE_BUILD_TYPE=Debug -DKELVO_WERROR=ON -DKELVO_SANITIZE=ON)
fi
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" "${flags[@]}"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
