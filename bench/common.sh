# What the benchmark scripts share: the Release build, the tools they need
# and the volume arithmetic.  Sourced; sets build and bin.
# shellcheck shell=bash

. "$root/scripts/build.sh"
build="$root/build/compare"
bin="$build/bin"
script_name=$(basename "$0")

need_apt() {
  echo "$script_name: installing $1 with apt" >&2
  apt-get install -y "$1" >/dev/null 2>&1 || { apt-get update >/dev/null && apt-get install -y "$1" >/dev/null; }
}

# Builds Release into build/compare, with what the measurements need.
build_release() {
  [[ -x /usr/bin/time ]] || need_apt time
  local tool
  for tool in cmake split base64 cksum truncate; do
    command -v "$tool" >/dev/null || { echo "$script_name: $tool is missing" >&2; exit 1; }
  done
  echo "$script_name: building Release into $build" >&2
  tolvex_build "$build" -DCMAKE_BUILD_TYPE=Release -DTOLVEX_TESTS=OFF -DTOLVEX_BENCH=ON >/dev/null
}

# --- volume arithmetic (mode n, a check line every 200 lines) ------------------
# The fixed lines of a volume (header, name lines, trailer), as the format
# states them.
fixed_lines=$(sed -n 's/^static_assert(fixed_lines == \([0-9]*\));$/\1/p' "$root/nusk/include/nusk/format.h")
[[ $fixed_lines =~ ^[0-9]+$ ]] || { echo "$script_name: the format's fixed line count is not found" >&2; exit 1; }
# Source bytes per volume at M lines: units = M - fixed_lines - floor(M/200),
# reserve = 2*floor(units/66) + 2 repair lines, bytes = (units - reserve) * 66.
capacity() {
  local m=$1 units reserve
  units=$((m - fixed_lines - m / 200))
  reserve=$((2 * (units / 66) + 2))
  echo $(((units - reserve) * 66))
}
# Smallest multiple of 1000 lines giving at most 250 volumes for $1 bytes.
lines_for() {
  local bytes=$1 m=1000
  while (((bytes + $(capacity $m) - 1) / $(capacity $m) > 250)); do m=$((m + 1000)); done
  echo $m
}
# Lines for the scan: one volume holds the whole file, so tolvex stops after
# the checksums with "can't split".
scan_lines_for() {
  local bytes=$1 m=10000000
  while (($(capacity $m) < bytes)); do m=$((m + 1000000)); done
  echo $m
}
