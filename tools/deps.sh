#!/usr/bin/env bash
# Installs the Debian packages kelvo needs, on a fresh machine too; sourced
# by demo.sh, test.sh and .ci/run.  Sourcing installs nothing: each script
# asks for what it uses.  Run as a command, it installs what the build and
# the tests need, or with --build what the build alone needs:
#
#   tools/deps.sh [--build]
#
# The program and tools/demo.sh need only the build packages: cmake, a
# compiler and make.  The tests need more, and the build asks for it only
# when configured with them (BUILD_TESTING, on by default).
kelvo_install_missing() {
    local missing="" package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing="$missing $package"
    done
    if [ -n "$missing" ]; then
        echo "Installing:$missing"
        local sudo_cmd=""
        [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
        $sudo_cmd apt-get update -q
        # shellcheck disable=SC2086
        DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q ${KELVO_NO_RECOMMENDS:+--no-install-recommends} $missing
    fi
}

kelvo_install_build_packages() {
    kelvo_install_missing cmake g++ make
}

# The tests only (tools/test.sh): GoogleTest; a JSON parser that reads a
# collection's report back; the synthesizer and its soundfont, which render
# songs for the tests that hear whether a cleaned song still sounds like its
# input; groff, which checks the manual page; GNU parallel, for the README's
# recipe that spreads a collection over hosts.  What fluidsynth recommends
# (a desktop front end, a 140 MB soundfont) they do not use.
kelvo_test_packages=(libgtest-dev nlohmann-json3-dev fluidsynth timgm6mb-soundfont groff-base parallel)
kelvo_install_test_packages() {
    KELVO_NO_RECOMMENDS=1 kelvo_install_missing "${kelvo_test_packages[@]}"
}

# The fuzz build (tools/test.sh --fuzz): clang, and the package of its
# version that holds libFuzzer and the sanitizer runtimes, where Debian
# ships them apart (libclang-rt-14-dev on bookworm).
kelvo_install_fuzz_packages() {
    kelvo_install_missing clang
    local major
    major=$(clang -dumpversion | cut -d. -f1)
    if apt-cache show "libclang-rt-$major-dev" >/dev/null 2>&1; then
        kelvo_install_missing "libclang-rt-$major-dev"
    fi
}

# The page (tools/web.sh): Debian's emscripten builds the module, python3
# serves it, npm ci takes the page's packages from its lockfile.  A node
# from elsewhere (NodeSource's, which emscripten takes for its own) brings
# its own npm, which Debian's npm package would fight: each is asked for
# only when its command is missing.
kelvo_install_web_packages() {
    kelvo_install_missing cmake make emscripten python3
    command -v node >/dev/null || kelvo_install_missing nodejs
    command -v npm >/dev/null || kelvo_install_missing npm
}

# The page's tests (tools/test.sh --web) add Debian's chromium, which
# playwright-core drives.
kelvo_install_web_test_packages() {
    kelvo_install_web_packages
    kelvo_install_missing chromium
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    case "${1:-}" in
        "") kelvo_install_build_packages; kelvo_install_test_packages ;;
        --build) kelvo_install_build_packages ;;
        *) echo "usage: tools/deps.sh [--build]" >&2; exit 2 ;;
    esac
fi
