#!/usr/bin/env bash
# The cost of one small volume against the floor, each measured in a
# process of its own, alternating, with a pause before every run.
#
#   bash bench/per_volume.sh [--rounds N] [--pause SECONDS] [--dir DIR]
#
# The floor (volume_floor in nusk_bench) loads and releases the encoder
# library and creates, writes, closes and removes a 720-byte slice; the cut
# (volume_cut) is one Tolvex call making 249 volumes of 720 bytes.  Both
# create and delete thousands of files a second.  On a filesystem that
# skips recently deleted inodes when it allocates one (ext4 without a
# journal skips those deleted in the last 30 s), whichever runs second in
# one process pays for the first one's deletions.  On tmpfs, too, a cut
# started right after the floor came out slower in trials (probably the
# kernel's deferred freeing of the floor's files).  The pause (default
# 31 s) lets both settle, so each run meets the system as a user's cut
# would.
# DIR (default: the system's temporary directory) is where both work.
# Prints each pair with its ratio, and the medians of the three columns.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/common.sh"
rounds=5
pause=31
dir="${TMPDIR:-/tmp}"
while (($#)); do
  case "$1" in
    --rounds) rounds="$2"; shift ;;
    --pause) pause="$2"; shift ;;
    --dir) dir="$2"; shift ;;
    -h | --help) sed -n '2,19p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "per_volume.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "per_volume.sh: --rounds needs a positive number" >&2; exit 2; }
[[ $pause =~ ^[0-9]+$ ]] || { echo "per_volume.sh: --pause needs a number of seconds" >&2; exit 2; }
[[ -d $dir ]] || { echo "per_volume.sh: $dir is no directory" >&2; exit 2; }
build_release

# One benchmark's time of one volume in microseconds: the real time of a
# floor round, or the cut's per_volume counter.
measure() {
  local filter=$1 line
  sleep "$pause"
  line=$(cd "$dir" && TMPDIR="$dir" "$bin/nusk_bench" --benchmark_filter="$filter" --benchmark_format=csv 2>/dev/null |
    grep '^"volume_')
  # A benchmark that could not do its work says so in the error columns.
  if [[ $line == *',true,'* ]]; then
    echo "per_volume.sh: $filter failed: $line" >&2
    return 1
  fi
  case "$filter" in
    *cut*) awk -F, '{ printf "%.1f\n", $NF * 1e6 }' <<<"$line" ;;
    *) awk -F, '{ printf "%.1f\n", $3 * 1 }' <<<"$line" ;;
  esac
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "per_volume.sh: $(nproc) cores, $(df -PT "$dir" | awk 'NR == 2 { print $2 }') at $dir; $rounds rounds, ${pause} s pause" >&2
floors=() cuts=() ratios=()
printf '| round | floor (µs) | a volume of the cut (µs) | ratio |\n|---:|---:|---:|---:|\n'
for ((r = 1; r <= rounds; ++r)); do
  floor=$(measure '^volume_floor/')
  cut=$(measure '^volume_cut/')
  ratio=$(awk -v c="$cut" -v f="$floor" 'BEGIN { printf "%.2f", c / f }')
  floors+=("$floor") cuts+=("$cut") ratios+=("$ratio")
  printf '| %d | %s | %s | %s |\n' "$r" "$floor" "$cut" "$ratio"
done
# The ratio's median is that of the rounds' ratios: each round's pair ran
# side by side, while the two medians may come from different rounds.
printf '| median | %s | %s | %s |\n' "$(printf '%s\n' "${floors[@]}" | median)" "$(printf '%s\n' "${cuts[@]}" | median)" \
  "$(printf '%s\n' "${ratios[@]}" | median | awk '{ printf "%.2f", $1 }')"
