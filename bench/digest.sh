#!/usr/bin/env bash
# What the file's SHA-256 costs the cut and the join: 128 MiB cut and
# joined by the programs built before the digest and by these, side by
# side, one CPU, alternating, each run a process of its own.
#
#   bash bench/digest.sh BEFORE_BIN [--rounds N] [--dir DIR]
#
# BEFORE_BIN holds tolvex, tolvex-join and their libraries built from the
# commit before the digest (for example: git archive COMMIT | tar -x -C
# /tmp/before, then a Release build there); these are built Release into
# build/compare.  Each round cuts the file with both (mode n, at most 250
# volumes) and joins each set with its own joiner into a file; the rounds
# alternate which goes first.  Prints every round and the medians, in
# seconds of wall time, with the ratio of after to before.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/common.sh"
before=$(cd "${1:?usage: digest.sh BEFORE_BIN [--rounds N] [--dir DIR]}" && pwd)
shift
rounds=5
dir="${TMPDIR:-/tmp}"
while (($#)); do
  case "$1" in
    --rounds) rounds="$2"; shift ;;
    --dir) dir="$2"; shift ;;
    *) echo "digest.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
build_release
cpu=$(($(nproc) - 1))
work=$(mktemp -d "$dir/tolvex-digest-XXXXXX")
trap 'rm -rf "$work"' EXIT
size=$((128 << 20))
head -c "$size" /dev/urandom >"$work/file.bin"
lines=$(lines_for "$size")

# seconds PROGRAM ARGS...: the wall time of one run on one CPU, in $work.
seconds() {
  local start end
  start=$(date +%s.%N)
  (cd "$work" && TEMP="$work" taskset -c "$cpu" "$@" >/dev/null 2>&1) || { echo "digest.sh: $* failed" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
# one SIDE BIN: cuts and joins once; "CUT JOIN".
one() {
  local side=$1 bin=$2 cut join
  rm -rf "$work/$side" && mkdir "$work/$side"
  cut=$(seconds "$bin/tolvex" -n -q -m "$lines" -o "$side/file.bin" file.bin)
  join=$(seconds "$bin/tolvex-join" -q -o "$side/back.bin" "$side/file.bin.I01")
  cmp -s "$work/file.bin" "$work/$side/back.bin" || { echo "digest.sh: $side did not join back" >&2; exit 1; }
  rm -rf "$work/$side"
  echo "$cut $join"
}
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

: >"$work/before.txt"
: >"$work/after.txt"
echo "round  cut before  cut after  join before  join after"
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then
    b=$(one before "$before"); a=$(one after "$bin")
  else
    a=$(one after "$bin"); b=$(one before "$before")
  fi
  echo "$b" >>"$work/before.txt"
  echo "$a" >>"$work/after.txt"
  read -r cb jb <<<"$b"
  read -r ca ja <<<"$a"
  printf '%5d  %10.3f  %9.3f  %11.3f  %10.3f\n' "$r" "$cb" "$ca" "$jb" "$ja"
done
cb=$(cut -d' ' -f1 "$work/before.txt" | median); ca=$(cut -d' ' -f1 "$work/after.txt" | median)
jb=$(cut -d' ' -f2 "$work/before.txt" | median); ja=$(cut -d' ' -f2 "$work/after.txt" | median)
printf 'median %10.3f  %9.3f  %11.3f  %10.3f\n' "$cb" "$ca" "$jb" "$ja"
printf 'after/before: cut %.3f, join %.3f (128 MiB, -m %d, one CPU)\n' "$(echo "$ca / $cb" | bc -l)" \
  "$(echo "$ja / $jb" | bc -l)" "$lines"
