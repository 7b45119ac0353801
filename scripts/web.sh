#!/usr/bin/env bash
# Builds the restore page, build/web/tolvex-join.html: the joiner compiled
# to WebAssembly by Debian's emscripten (installed when missing), its
# worker and the page in one file.  Usage: scripts/web.sh [--tests] [BUILD_DIR]
# With --tests it also builds the tests of the browser's build (run by node
# through ctest in BUILD_DIR/wasm).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tests=OFF
if [ "${1:-}" = --tests ]; then
  tests=ON
  shift
fi
out=${1:-$root/build/web}

bash "$root/scripts/setup.sh" web
# Debian's emscripten runs its JavaScript tools on the system's node, whose
# modules (acorn and the like) are in /usr/share/nodejs; a node that does
# not look there by itself is told to.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

wasm=$out/wasm
. "$root/scripts/build.sh"
# Without its tests, the page alone.
targets=tolvex_join_page
[ "$tests" = OFF ] || targets=
TOLVEX_CONFIGURE_WITH=emcmake TOLVEX_TARGETS=$targets tolvex_build "$wasm" -DCMAKE_BUILD_TYPE=Release \
  -DTOLVEX_X86_INTRINSICS=OFF -DTOLVEX_TESTS=$tests -DTOLVEX_WINDOWS_TESTS=OFF
cp "$wasm/web/tolvex-join.html" "$out/tolvex-join.html"
echo "web.sh: $out/tolvex-join.html ($(wc -c < "$out/tolvex-join.html") bytes)"
