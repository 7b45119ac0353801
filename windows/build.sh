#!/bin/sh
# build.sh [WIN32_DIR [WIN64_DIR]]: cross-builds the Windows targets with
# mingw-w64, the 32-bit (i686) build into WIN32_DIR and the 64-bit (x86_64)
# build into WIN64_DIR (build-win32/ and build-win64/ beside the sources by
# default).  Tests are not part of a cross build: the POSIX build's
# tests/windows inspect and run what lands in their bin/ directories.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build.sh"
build() {
  tolvex_build "$2" -DCMAKE_TOOLCHAIN_FILE="$root/windows/toolchain-$1.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOLVEX_TESTS=OFF
}
build i686 "${1:-$root/build-win32}"
build x86_64 "${2:-$root/build-win64}"
