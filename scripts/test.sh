#!/usr/bin/env bash
# Every test: the Windows builds (cross-compiled, inspected, and the 64-bit
# one run under wine), then the POSIX build plain and under AddressSanitizer
# with UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" windows

bash "$root/windows/build.sh" "$root/build/win32" "$root/build/win64"

for variant in plain asan; do
  dir=$root/build/$variant
  sanitize=OFF windows=ON bench=ON
  # The Windows checks look at the cross builds, which the sanitizer does
  # not change: once is enough.
  [ "$variant" = asan ] && sanitize=ON windows=OFF bench=OFF
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_SANITIZE=$sanitize \
    -DTOLVEX_BENCH=$bench -DTOLVEX_WINDOWS_TESTS=$windows \
    -DTOLVEX_WIN32_DIR="$root/build/win32" -DTOLVEX_WIN64_DIR="$root/build/win64" >/dev/null
  cmake --build "$dir" -j2
  echo "== $variant tests"
  (cd "$dir" && ctest --output-on-failure -j2)
done
