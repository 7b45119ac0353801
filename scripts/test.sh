#!/usr/bin/env bash
# Every test: the POSIX build plain and under AddressSanitizer with
# UndefinedBehaviorSanitizer, and the Windows builds (cross-compiled,
# inspected, and the 64-bit one run under wine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" windows
jobs=2

bash "$root/windows/build.sh" "$root/build/win32" "$root/build/win64"

for variant in plain asan; do
  dir=$root/build/$variant
  sanitize=OFF
  [ "$variant" = asan ] && sanitize=ON
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_SANITIZE=$sanitize \
    -DTOLVEX_WIN32_DIR="$root/build/win32" -DTOLVEX_WIN64_DIR="$root/build/win64" >/dev/null
  cmake --build "$dir" -j$jobs
  echo "== $variant tests"
  (cd "$dir" && ctest --output-on-failure -j$jobs)
done
