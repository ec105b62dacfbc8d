#!/usr/bin/env bash
# Builds kelvo (in build-demo/, apart from the test builds, so that neither
# undoes the other, and without the tests, so that it needs only the build
# packages), makes a sample song and cleans it up with a log, once with
# named files and once as a pipe.  Each command is shown before it runs, so
# that it can be typed again.  KELVO_JOBS (default: every processor) sets
# the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
kelvo_install_build_packages

# Shows the command as a shell would take it, then runs it.
show() {
    printf '\n$'
    printf ' %q' "$@"
    printf '\n'
    "$@"
}

build=build-demo
jobs=${KELVO_JOBS:-$(nproc 2>/dev/null || echo 2)}
printf '\n$ cmake -S . -B %q -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF\n' "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
show cmake --build "$build" -j "$jobs" --target kelvo kelvo_make_sample
kelvo=$build/src/kelvo
demo=$build/demo
show mkdir -p "$demo"
rm -f "$demo"/*
show "$build"/tools/kelvo_make_sample "$demo"/sample.mid
show "$kelvo" -L -EctFetrGbeRgp "$demo"/sample.mid "$demo"/clean.mid
show cat "$demo"/clean.LOG
echo
echo "\$ cat $demo/sample.mid | $kelvo -EctFetrGbeRgp - - > $demo/piped.mid"
cat "$demo"/sample.mid | "$kelvo" -EctFetrGbeRgp - - > "$demo"/piped.mid
show cmp "$demo"/clean.mid "$demo"/piped.mid && echo "piped.mid is clean.mid, byte for byte"
show ls -l "$demo"
echo
echo "The program is $PWD/$kelvo; its manual page: man -l $PWD/$build/doc/kelvo.1"
