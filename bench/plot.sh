#!/usr/bin/env bash
# Draws docs/performance.png: throughput (MiB/s, wall time) against file size
# (log x), one line per program, from the sizes.tsv that
# `bash bench/compare.sh --sizes` writes.
#
#   bash bench/plot.sh [SIZES_TSV [PNG]]
#
# With --recovery, draws docs/recovery.png instead: each ratio with a target
# in the recovery.md table that `bash bench/recovery.sh` writes, as a bar
# beside its target; on the left how many times less par2 takes than tolvex
# (higher is better), on the right what the recovery volumes cost against
# the plain cut and the intact join (lower is better).
#
#   bash bench/plot.sh --recovery [RECOVERY_MD [PNG]]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=sizes
if [[ ${1-} == --recovery ]]; then
  mode=recovery
  shift
fi
if [[ $mode == recovery ]]; then
  data=${1:-$root/build/compare/results/recovery.md}
  png=${2:-$root/docs/recovery.png}
else
  data=${1:-$root/build/compare/results/sizes.tsv}
  png=${2:-$root/docs/performance.png}
fi

[[ -f $data ]] || { echo "plot.sh: no $data; run the benchmark that writes it first" >&2; exit 1; }
if ! command -v gnuplot >/dev/null; then
  echo "plot.sh: installing gnuplot-nox with apt" >&2
  apt-get install -y gnuplot-nox >/dev/null 2>&1 || { apt-get update >/dev/null && apt-get install -y gnuplot-nox >/dev/null; }
fi
cores=$(nproc)
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')

if [[ $mode == recovery ]]; then
  # The table's ratio rows with a target, as "label<TAB>ratio<TAB>target",
  # in two files: how many times less par2 takes, and what tolvex's own
  # runs cost with recovery volumes against without.
  less=$(mktemp /tmp/tolvex-plot.XXXXXX)
  cost=$(mktemp /tmp/tolvex-plot.XXXXXX)
  trap 'rm -f "$less" "$cost"' EXIT
  awk -F'|' -v less="$less" -v cost="$cost" '
    function trim(t) { gsub(/^ +| +$/, "", t); return t }
    NF >= 8 && trim($7) ~ /^[≥≤]/ && trim($3) != "peak memory" {
      label = trim($2); measure = trim($3); ratio = trim($6); target = trim($7)
      if (label ~ /-t1`/) name = "making / par2 one thread"
      else if (label ~ /its threads/) name = "making / par2 threads"
      else if (label ~ /plain cut/) name = "making / plain cut"
      else if (label ~ /default shape/) name = "rebuild / par2 default"
      else if (label ~ /shape/) name = "rebuild / par2 our shape"
      else if (label ~ /whole set/) name = "rebuild / intact join"
      else next
      file = target ~ /less/ ? less : cost
      gsub(/[^0-9.]/, "", ratio)
      gsub(/[^0-9.]/, "", target)
      printf "\"%s, %s\"\t%s\t%s\n", name, measure, ratio, target > file
    }' "$data"
  [[ -s $less && -s $cost ]] || { echo "plot.sh: no ratios with targets in $data" >&2; exit 1; }
  gnuplot <<EOF
set terminal pngcairo size 1100,560 font "DejaVu Sans,10"
set output "$png"
set datafile separator "\t"
set multiplot layout 1,2 title "tolvex recovery volumes: 256 MiB, 211 data + 21 recovery volumes; each ratio beside its target ($cores cores, $cpu, shared)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set xtics rotate by -30 left nomirror
set bmargin 9
set grid ytics
set key top right
set yrange [0:*]
set title "times less than par2 takes (higher is better)"
plot "$less" using 2:xtic(1) title "measured" lc rgb "#2b6cb0", "" using 3 title "target: at least" lc rgb "#cbd5e0"
set title "times the run without recovery volumes (lower is better)"
set key top left
set yrange [0:2]
plot "$cost" using 2:xtic(1) title "measured" lc rgb "#2b6cb0", "" using 3 title "target: at most" lc rgb "#cbd5e0"
unset multiplot
EOF
  echo "plot.sh: wrote $png" >&2
  exit 0
fi

# One block of lines per program (gnuplot plots each as its own line), in
# the order the programs first appear.
blocks=$(mktemp /tmp/tolvex-plot.XXXXXX)
trap 'rm -f "$blocks"' EXIT
awk -F'\t' 'NR > 1 { if (!($2 in seen)) { seen[$2] = 1; order[++n] = $2 } rows[$2] = rows[$2] $1 "\t" $5 "\n" }
  END { for (i = 1; i <= n; i++) printf "\"%s\"\n%s\n\n", order[i], rows[order[i]] }' "$data" >"$blocks"
count=$(awk -F'\t' 'NR > 1 { seen[$2] = 1 } END { print length(seen) }' "$data")
# A tic at each measured size.
tics=$(awk -F'\t' 'NR > 1 && !($1 in seen) { seen[$1] = 1; t = t (t == "" ? "" : ", ") $1 } END { print t }' "$data")
gnuplot <<EOF
set terminal pngcairo size 900,560 font "DejaVu Sans,10"
set output "$png"
set datafile separator "\t"
set title "tolvex beside coreutils: throughput against file size (median wall time; $cores cores, $cpu, shared)"
set xlabel "file size (MiB)"
set ylabel "throughput (MiB/s of the original file)"
set logscale x 2
set xtics ($tics)
set offsets graph 0.04, graph 0.04, 0, 0
# cksum runs far faster than the rest: a log scale keeps every line readable.
set logscale y 10
set grid xtics ytics mytics
set colorsequence classic
set key outside right top
set style data linespoints
plot for [i=0:$((count - 1))] "$blocks" index i using 1:2 title columnheader(1) lw 2 pt 7
EOF
echo "plot.sh: wrote $png" >&2
