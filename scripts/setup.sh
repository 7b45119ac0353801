#!/usr/bin/env bash
# Installs what building and testing tolvex needs on a Debian machine, when
# it is missing.  Root installs with apt; anyone else is told what to get.
set -euo pipefail

want_tests=${1:-}
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
command -v nm >/dev/null || need+=(binutils)
command -v python3 >/dev/null || need+=(python3)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -e /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
# The tests also cross-build and run the Windows side (windres compiles the
# version resources), build a ThreadSanitizer variant with clang, check the
# manual pages with groff, build a program against the installed library
# with pkg-config, make the Debian packages (dpkg-shlibdeps) and check them
# with lintian, and watch the joiner's system calls with strace.
if [ "$want_tests" = tests ]; then
  command -v clang++ >/dev/null || need+=(clang)
  command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686-posix)
  command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
  command -v i686-w64-mingw32-windres >/dev/null || need+=(binutils-mingw-w64-i686)
  command -v x86_64-w64-mingw32-windres >/dev/null || need+=(binutils-mingw-w64-x86-64)
  [ -x /usr/lib/wine/wine64 ] || need+=(wine64)
  command -v groff >/dev/null || need+=(groff-base)
  command -v pkg-config >/dev/null || need+=(pkgconf)
  command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
  command -v strace >/dev/null || need+=(strace)
  command -v lintian >/dev/null || need+=(lintian)
fi
[ ${#need[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages: ${need[*]} (install them with apt-get as root)" >&2
  exit 1
fi
echo "setup: installing ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
