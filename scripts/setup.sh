#!/usr/bin/env bash
# Installs what building and testing tolvex needs on a Debian machine, when
# it is missing.  Root installs with apt; anyone else is told what to get.
set -euo pipefail

# No argument: what building needs; "web": and what building the restore
# page needs; "tests": and what every test needs.
want=${1:-}
root=$(cd "$(dirname "$0")/.." && pwd)
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
command -v nm >/dev/null || need+=(binutils)
command -v python3 >/dev/null || need+=(python3)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -e /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
# The tests also cross-build and run the Windows side (windres compiles the
# version resources; the 32-bit build runs under Debian's 32-bit wine, which
# needs the i386 architecture added to dpkg), build a ThreadSanitizer variant with clang, check the
# manual pages with groff, build a program against the installed library
# with pkg-config, make the Debian packages (dpkg-shlibdeps) and check them
# with lintian, and watch the joiner's system calls with strace.  The
# restore page is built with Debian's emscripten and run in Debian's
# Chromium and Firefox ESR, driven from node by puppeteer-core (npm, below).
if [ "$want" = tests ]; then
  command -v clang++ >/dev/null || need+=(clang)
  command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686-posix)
  command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
  command -v i686-w64-mingw32-windres >/dev/null || need+=(binutils-mingw-w64-i686)
  command -v x86_64-w64-mingw32-windres >/dev/null || need+=(binutils-mingw-w64-x86-64)
  [ -x /usr/lib/wine/wine64 ] || need+=(wine64)
  [ -x /usr/lib/wine/wine ] || need+=(wine32:i386 wine)
  command -v groff >/dev/null || need+=(groff-base)
  command -v pkg-config >/dev/null || need+=(pkgconf)
  command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
  command -v strace >/dev/null || need+=(strace)
  command -v lintian >/dev/null || need+=(lintian)
  [ -x /usr/bin/chromium ] || need+=(chromium)
  [ -x /usr/bin/firefox-esr ] || need+=(firefox-esr)
  command -v node >/dev/null || need+=(nodejs)
  command -v npm >/dev/null || need+=(npm)
fi
if [ "$want" = tests ] || [ "$want" = web ]; then
  command -v emcmake >/dev/null || need+=(emscripten)
fi

if [ ${#need[@]} -ne 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${need[*]} (install them with apt-get as root)" >&2
    exit 1
  fi
  echo "setup: installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if [[ " ${need[*]} " == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  # Another apt run (an unattended upgrade) may hold the lock for a while.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# The browser tests' driver, at the versions its lock file names; it never
# downloads a browser of its own.
if [ "$want" = tests ] && [ ! -d "$root/tests/web/node_modules/puppeteer-core" ]; then
  echo "setup: installing the browser tests' node modules"
  PUPPETEER_SKIP_DOWNLOAD=1 npm ci --prefix "$root/tests/web" --no-audit --no-fund >/dev/null
fi
