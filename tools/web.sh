#!/usr/bin/env bash
# Builds kelvo's page into build-web/ (the core as a WebAssembly module,
# kelvo.mjs and kelvo.wasm, and the page's files beside it; the build
# itself in build-wasm/), installing Debian's emscripten when it is
# missing, then serves build-web/ on 127.0.0.1 at a free port and prints
# the address; Ctrl-C stops it.  The folder is static files only: any web
# host serves it as it is.
#
#   tools/web.sh [--build-only]
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=false
case "${1:-}" in
    "") ;;
    --build-only) build_only=true ;;
    *) echo "usage: tools/web.sh [--build-only]" >&2; exit 2 ;;
esac
. tools/deps.sh
kelvo_install_web_packages

jobs=${KELVO_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B build-wasm -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten.cmake -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DKELVO_WEB_SITE="$PWD/build-web"
cmake --build build-wasm --target kelvo_module -j "$jobs"

# The page's own files, and what it takes from its npm packages, which
# web/assemble.mjs puts beside them once npm ci has fetched them.
if [ -f web/assemble.mjs ]; then
    if [ -f web/package-lock.json ] && [ ! -d web/node_modules ]; then
        (cd web && npm ci --no-audit --no-fund)
    fi
    node web/assemble.mjs build-web
elif [ -d web/page ]; then
    cp -R web/page/. build-web/
fi
[ "$build_only" = true ] && exit 0

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
echo "kelvo's page: http://127.0.0.1:$port/ (Ctrl-C stops it)"
# The types a module script and the wasm must be served with, whatever
# the system's table of types says.
exec python3 - "$port" build-web <<'PY'
import functools, http.server, sys

handler = http.server.SimpleHTTPRequestHandler
handler.extensions_map.update({".mjs": "text/javascript", ".js": "text/javascript", ".wasm": "application/wasm"})
server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])),
                                         functools.partial(handler, directory=sys.argv[2]))
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
PY
