#!/usr/bin/env bash
# package_test.sh CPACK BUILD EXPECTED VERSION LIBDIR BINDIR HIDE: makes the Debian
# packages of BUILD with CPack into a temporary directory (tolvex,
# libtolvex32-MAJOR, libtolvex32-dev and their -dbgsym packages), checks
# their control fields, that each holds its own part of the install
# (EXPECTED, under /usr) and that lintian finds no error, unpacks them into
# a temporary root and runs the programs from there: --version, a cut and a
# join.  The packages are never installed into the system, where their
# libnusk32.so would be found by every later run's library search; the
# programs run with the audit module HIDE (LD_AUDIT), so that a tolvex
# installed on this machine is never what they find.
set -euo pipefail
cpack=$1 build=$2 expected=$3 version=$4 libdir=$5 bindir=$6 hide=$7
here=$(cd "$(dirname "$0")" && pwd)
source "$here/layout.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

"$cpack" -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
library=libtolvex32-${version%%.*}
arch=$(dpkg --print-architecture)
made=$(cd "$work/out" && ls -1 -- *.deb *.ddeb 2>/dev/null | sort | tr '\n' ' ' || true)
wanted=$(printf '%s\n' "$library-dbgsym_${version}_$arch.ddeb" "${library}_${version}_$arch.deb" \
  "libtolvex32-dev_${version}_$arch.deb" "tolvex-dbgsym_${version}_$arch.ddeb" "tolvex_${version}_$arch.deb" |
  sort | tr '\n' ' ')
[ "$made" = "$wanted" ] || fail "packages made: $made; wanted: $wanted"
programs=$work/out/tolvex_${version}_$arch.deb
runtime=$work/out/${library}_${version}_$arch.deb
development=$work/out/libtolvex32-dev_${version}_$arch.deb
debs=("$programs" "$runtime" "$development")

field() { dpkg-deb -f "$1" "$2"; }
for deb in "${debs[@]}"; do
  name=$(basename "$deb")
  [ "$(field "$deb" Version)" = "$version" ] || fail "$name: Version: $(field "$deb" Version)"
  [[ $(field "$deb" Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\>$ ]] || fail "$name: Maintainer: $(field "$deb" Maintainer)"
  [ -n "$(field "$deb" Description)" ] || fail "$name: no Description"
done
# The programs load the encoder from the library package of the same
# version; the other Depends come from dpkg-shlibdeps.
for deb in "$programs" "$development"; do
  [[ $(field "$deb" Depends) == *"$library (= $version)"* ]] ||
    fail "$(basename "$deb"): Depends: $(field "$deb" Depends) lacks $library (= $version)"
done
for deb in "$programs" "$runtime"; do
  [[ $(field "$deb" Depends) == *libc6* ]] || fail "$(basename "$deb"): Depends: $(field "$deb" Depends) lacks libc6"
done
dpkg-deb --ctrl-tarfile "$runtime" | tar -xO ./triggers | grep -qx 'activate-noawait ldconfig' ||
  fail "$library has no ldconfig trigger"

# "-rwxr-xr-x root/root 983584 2026-01-01 12:00 ./usr/bin/tolvex" -> "usr/bin/tolvex"
list() { dpkg-deb -c "$1" | sed -E 's/^([^ ]+ +){5}\.\///' | grep -v '/$'; }
for deb in "${debs[@]}"; do list "$deb"; done >"$work/listing"
lacking=$(missing_from "$work/listing" "$expected" usr/)
[ -z "$lacking" ] || fail "in no package: $lacking"
# Runtime and development files apart: what each pattern matches is in
# that package and in no other.
check_held_by() {
  local owner=$1 pattern=$2 deb held
  for deb in "${debs[@]}"; do
    held=$(list "$deb" | grep -E -- "$pattern" || true)
    if [ "$deb" = "$owner" ]; then
      [ -n "$held" ] || fail "$(basename "$deb") holds nothing of $pattern"
    else
      [ -z "$held" ] || fail "$(basename "$deb") holds $held"
    fi
  done
}
check_held_by "$programs" "^usr/$bindir/|^usr/share/man/"
check_held_by "$runtime" "^usr/$libdir/libnusk32\.so$|^usr/$libdir/libtolvex32\.so\.[0-9]"
check_held_by "$development" "^usr/include/|^usr/$libdir/(pkgconfig|cmake)/|^usr/$libdir/libtolvex32\.so -> "
for deb in "${debs[@]}"; do
  name=$(dpkg-deb -f "$deb" Package)
  for file in copyright changelog.gz; do
    grep -qx "usr/share/doc/$name/$file" <(list "$deb") || fail "$name lacks usr/share/doc/$name/$file"
  done
done

# lintian: any error fails the test; warnings are shown.
status=0
lintian --allow-root --tag-display-limit 0 "${debs[@]}" >"$work/lintian.log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || grep -q '^E: ' "$work/lintian.log"; then
  cat "$work/lintian.log" >&2
  fail "lintian ended with $status"
fi
grep '^W: ' "$work/lintian.log" || true

# Run from an unpacked root, without LD_LIBRARY_PATH: the programs find
# the encoder in the library directory beside their bin/.
root=$work/root
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
bin=$root/usr/$bindir
unset LD_LIBRARY_PATH
export LD_AUDIT=$hide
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
problem=$(cut_and_join_by_path "$bin" "$work/program" "the unpacked tolvex" 20)
[ -z "$problem" ] || fail "$problem"

# The encoder that served was the package's: without it the cut fails
# with 166, the encoder failed.
mv "$root/usr/$libdir/libnusk32.so" "$work/"
status=0
"$bin/tolvex" -n -m 20 original.bin >cut.log 2>&1 || status=$?
[ "$status" -eq 166 ] || fail "tolvex without the package's libnusk32.so ended with $status, not 166"
echo "packages $(cd "$work/out" && echo *.deb): contents, lintian, --version, cut and join checked"
