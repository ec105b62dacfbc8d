#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a layer above its own.
# The layers, from the bottom: platform, fileio, smf, filters, kelvo (the
# command line); a layer may include its own headers and those below.
set -euo pipefail
cd "$(dirname "$0")/../src"
rank() {
    case "$1" in
        platform) echo 0 ;; fileio) echo 1 ;; smf) echo 2 ;; filters | kelvo_version) echo 3 ;; kelvo) echo 4 ;;
        *) echo 99 ;;
    esac
}
status=0
for dir in platform fileio smf filters kelvo; do
    own=$(rank "$dir")
    while IFS=: read -r file line text; do
        included=$(sed -E 's/.*#include "([^/"]+)\/.*/\1/' <<<"$text")
        if [ "$(rank "$included")" -gt "$own" ]; then
            echo "src/$file:$line: $dir includes a header of $included, a layer above it" >&2
            status=1
        fi
    done < <(grep -rnE '#include "[^/"]+/' "$dir" || true)
done
[ "$status" -eq 0 ] && echo "Layers: no include runs upward."
exit "$status"
