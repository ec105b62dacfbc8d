# Installs what building and testing kelvo needs on a fresh Debian machine;
# sourced by demo.sh and test.sh.  groff-base checks the manual page;
# fluidsynth and timgm6mb-soundfont render songs for the tests that hear
# whether a cleaned song still sounds like its input.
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

kelvo_install_missing cmake g++ make libgtest-dev groff-base
# The tests only (tools/test.sh): the synthesizer and its soundfont; a JSON
# parser that reads a collection's report back; GNU parallel, for the
# README's recipe that spreads a collection over hosts.  What fluidsynth
# recommends (a desktop front end, a 140 MB soundfont) they do not use.
kelvo_install_test_packages() {
    KELVO_NO_RECOMMENDS=1 kelvo_install_missing fluidsynth timgm6mb-soundfont nlohmann-json3-dev parallel
}
