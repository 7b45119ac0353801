#!/usr/bin/env bash
# Every test: the Windows builds (cross-compiled, inspected, and the 64-bit
# one run under wine), the POSIX build plain and under AddressSanitizer with
# UndefinedBehaviorSanitizer, and calls from two threads under
# ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" tests

bash "$root/windows/build.sh" "$root/build/win32" "$root/build/win64"

for variant in plain asan; do
  dir=$root/build/$variant
  sanitize= windows=ON bench=ON
  # The Windows checks look at the cross builds, which the sanitizer does
  # not change: once is enough.
  [ "$variant" = asan ] && sanitize=address windows=OFF bench=OFF
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_SANITIZE=$sanitize \
    -DTOLVEX_BENCH=$bench -DTOLVEX_WINDOWS_TESTS=$windows \
    -DTOLVEX_WIN32_DIR="$root/build/win32" -DTOLVEX_WIN64_DIR="$root/build/win64" >/dev/null
  cmake --build "$dir" -j2
  echo "== $variant tests"
  (cd "$dir" && ctest --output-on-failure -j2)
done

# Calls from two threads at once, under ThreadSanitizer.  Built with clang:
# GCC 12's ThreadSanitizer reports races inside the dynamic loader, which
# the splitter enters for every volume.
dir=$root/build/tsan
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_SANITIZE=thread \
  -DTOLVEX_WINDOWS_TESTS=OFF >/dev/null
cmake --build "$dir" -j2 --target concurrency_test tolvex32 nusk32
echo "== tsan tests"
(cd "$dir" && ctest --output-on-failure -R '^Concurrency\.')

# The fuzz targets, over their corpora and then a minute each.
bash "$root/scripts/fuzz.sh" 60
