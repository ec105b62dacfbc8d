# What every bench script begins with, sourced after `set -eu` with the
# script's own name in `bench_name`: its words ([--explore] [BUILD_DIR]),
# the build it times, the processor it pins to, and a scratch folder of its
# own that it works in and removes at the end.

# Sets `explore` and `build_dir` from the script's words.
bench_read_words() {
    explore=""
    local build_arg=$script_dir/../build-bench arg
    for arg in "$@"; do
        case "$arg" in
            --explore) explore=--explore ;;
            -*) echo "usage: bench/$bench_name [--explore] [BUILD_DIR]" >&2; exit 2 ;;
            *) build_arg=$arg ;;
        esac
    done
    if [ ! -d "$build_arg" ]; then
        echo "$bench_name: no build in $build_arg; make one first:" >&2
        echo "  cmake -S . -B $build_arg -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF" >&2
        echo "  cmake --build $build_arg -j \"\$(nproc)\"" >&2
        exit 2
    fi
    build_dir=$(cd "$build_arg" && pwd)
}

# Exits 2 unless every tool named is built.
bench_need_tools() {
    local tool
    for tool in "$@"; do
        if [ ! -x "$tool" ]; then
            echo "$bench_name: $tool is missing; build it first (cmake --build $build_dir)" >&2
            exit 2
        fi
    done
}

# Sets `pin` to the words that pin a run to processor $1, where taskset is
# at hand and the processor is there; empty: not pinned.
bench_pin_to() {
    pin=()
    if [ -n "$1" ] && command -v taskset >/dev/null && taskset -c "$1" true 2>/dev/null; then
        pin=(taskset -c "$1")
    fi
}

# Makes the scratch folder `work`, removed at the exit, and works there;
# kelvo's own temporaries go there too.
bench_enter_work() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-$1.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    trap 'exit 130' INT TERM HUP
    cd "$work"
    export TMP=$work
}
