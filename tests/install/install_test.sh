#!/usr/bin/env bash
# install_test.sh CMAKE BUILD CXX EXPECTED VERSION LIBDIR BINDIR HIDE: installs BUILD
# into a temporary prefix, checks the installed files (EXPECTED), builds the
# consumer program against the installed splitter library by pkg-config
# (with a run path, and without one run with LD_LIBRARY_PATH) and by
# find_package, runs each, and has the installed tolvex-join restore what
# each cut; then the installed tolvex, called from PATH and through a
# symbolic link, cuts a file that joins back.  The programs and consumers
# run with the audit module HIDE (LD_AUDIT), so that a tolvex installed on
# this machine is never what they find.
set -euo pipefail
cmake=$1 build=$2 cxx=$3 expected=$4 version=$5 libdir=$6 bindir=$7 hide=$8
here=$(cd "$(dirname "$0")" && pwd)
source "$here/layout.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "install test: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
(cd "$prefix" && find . -type f -printf '%P\n' -o -type l -printf '%P -> %l\n') >"$work/listing"
lacking=$(missing_from "$work/listing" "$expected" "")
[ -z "$lacking" ] || fail "not installed: $lacking"
soname=$(objdump -p "$prefix/$libdir/libtolvex32.so" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = "libtolvex32.so.${version%%.*}" ] || fail "libtolvex32.so has the soname '$soname'"

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion tolvex32)" = "$version" ] || fail "pkg-config tells another version"
mkdir "$work/tmp"
export TMPDIR=$work/tmp

# by pkg-config, both ways the README gives for a prefix the dynamic
# linker does not search: with a run path to the .pc file's libdir, and
# without one, run with LD_LIBRARY_PATH (which it cannot do without).
"$cxx" -std=c++20 -o "$work/consumer-pkg-config" "$here/consumer/consumer.cpp" \
  $(pkg-config --cflags --libs tolvex32) -Wl,-rpath,$(pkg-config --variable=libdir tolvex32)
"$cxx" -std=c++20 -o "$work/consumer-pkg-config-plain" "$here/consumer/consumer.cpp" \
  $(pkg-config --cflags --libs tolvex32)
library_path=$(pkg-config --variable=libdir tolvex32)
[ "$(cd "$library_path" && pwd -P)" = "$(cd "$prefix/$libdir" && pwd -P)" ] ||
  fail "pkg-config gives the libdir $library_path, not $prefix/$libdir"
export LD_AUDIT=$hide
mkdir "$work/run-plain"
if (cd "$work/run-plain" && env -u LD_LIBRARY_PATH "$work/consumer-pkg-config-plain" sample.bin) >/dev/null 2>&1; then
  fail "a consumer built by pkg-config without a run path found the library by itself"
fi
printf '#!/bin/sh\nLD_LIBRARY_PATH=%s exec %s "$@"\n' "$library_path" "$work/consumer-pkg-config-plain" \
  >"$work/consumer-LD_LIBRARY_PATH"
chmod +x "$work/consumer-LD_LIBRARY_PATH"
# by find_package, which must accept the exact version
env -u LD_AUDIT "$cmake" -S "$here/consumer" -B "$work/consumer-cmake" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" -DTOLVEX_EXPECTED_VERSION="$version" >/dev/null
env -u LD_AUDIT "$cmake" --build "$work/consumer-cmake" >/dev/null
cp "$work/consumer-cmake/consumer" "$work/consumer-find_package"

for way in pkg-config LD_LIBRARY_PATH find_package; do
  run=$work/run-$way
  mkdir "$run"
  volumes=$(cd "$run" && "$work/consumer-$way" sample.bin) || fail "the consumer built by $way failed"
  mv "$run/sample.bin" "$run/original.bin"
  (cd "$run" && "$prefix/$bindir/tolvex-join" -q sample.bin.I01) || fail "tolvex-join failed on the $way consumer's volumes"
  cmp "$run/original.bin" "$run/sample.bin" || fail "the file cut by the $way consumer came back changed"
  echo "$way: $volumes volumes cut and joined"
done

# The installed program finds the encoder from its own file, however it is
# called: by a bare name from PATH, and through a symbolic link elsewhere.
problem=$(cut_and_join_by_path "$prefix/$bindir" "$work/program" "the installed tolvex" 100)
[ -z "$problem" ] || fail "$problem"
echo "tolvex called from PATH and through a link: cut and joined"
