#!/usr/bin/env bash
# package_test.sh CPACK BUILD EXPECTED VERSION LIBDIR BINDIR: makes the Debian
# package of BUILD with CPack into a temporary directory, checks its
# control fields and its contents (EXPECTED, under /usr), unpacks it into a
# temporary root and runs the programs from there: --version, a cut and a
# join.  The package is never installed into the system, where its
# libnusk32.so would be found by every later run's library search.
set -euo pipefail
cpack=$1 build=$2 expected=$3 version=$4 libdir=$5 bindir=$6
here=$(cd "$(dirname "$0")" && pwd)
source "$here/layout.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

"$cpack" -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "not one package made: ${debs[*]}"
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tolvex ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[[ $(field Depends) == *libc6* ]] || fail "Depends: $(field Depends) (from dpkg-shlibdeps) lacks libc6"
[ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] || fail "no Maintainer or Description"

# "-rwxr-xr-x root/root 983584 2026-01-01 12:00 ./usr/bin/tolvex" -> "usr/bin/tolvex"
dpkg-deb -c "$deb" | sed -E 's/^([^ ]+ +){5}\.\///' | grep -v '/$' >"$work/listing"
lacking=$(missing_from "$work/listing" "$expected" usr/)
[ -z "$lacking" ] || fail "not in the package: $lacking"

# Run from an unpacked root, without LD_LIBRARY_PATH: the programs find
# the encoder in the library directory beside their bin/.
root=$work/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/$bindir
unset LD_LIBRARY_PATH
[ "$("$bin/tolvex" --version)" = "tolvex $version" ] || fail "tolvex --version: $("$bin/tolvex" --version)"
[ "$("$bin/tolvex-join" --version)" = "tolvex-join $version" ] || fail "tolvex-join --version"
mkdir "$work/run" "$work/tmp"
export TMPDIR=$work/tmp
cd "$work/run"
head -c 5000 /dev/urandom >sample.bin
"$bin/tolvex" -n -m 20 sample.bin >cut.log || { cat cut.log; fail "the unpacked tolvex failed"; }
[ -f sample.bin.I02 ] || fail "no second volume"
mv sample.bin original.bin
"$bin/tolvex-join" -q sample.bin.I01 || fail "the unpacked tolvex-join failed"
cmp original.bin sample.bin || fail "the file came back changed"

# From PATH by its bare name and through a symbolic link, the unpacked
# tolvex finds the package's encoder all the same.
mkdir "$work/links"
ln -s "$bin/tolvex" "$work/links/splitter"
for way in path link; do
  mkdir "$work/run-$way"
  cp original.bin "$work/run-$way/sample.bin"
  case $way in
    path) (cd "$work/run-$way" && PATH="$bin:$PATH" tolvex -n -m 20 sample.bin >cut.log 2>&1) ;;
    link) (cd "$work/run-$way" && PATH="$work/links:$PATH" splitter -n -m 20 sample.bin >cut.log 2>&1) ;;
  esac || { cat "$work/run-$way/cut.log"; fail "the unpacked tolvex called by $way failed"; }
  mv "$work/run-$way/sample.bin" "$work/run-$way/original.bin"
  (cd "$work/run-$way" && "$bin/tolvex-join" -q sample.bin.I01) || fail "tolvex-join failed on the volumes cut by $way"
  cmp "$work/run-$way/original.bin" "$work/run-$way/sample.bin" || fail "the file cut by $way came back changed"
done

# The encoder that served was the package's: without it the cut fails
# with 166, the encoder failed.
mv "$root/usr/$libdir/libnusk32.so" "$work/"
status=0
"$bin/tolvex" -n -m 20 original.bin >cut.log 2>&1 || status=$?
[ "$status" -eq 166 ] || fail "tolvex without the package's libnusk32.so ended with $status, not 166"
echo "package $(basename "$deb"): contents, --version, cut and join checked"
