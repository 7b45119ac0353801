#!/usr/bin/env bash
# Draws docs/performance.png: throughput (MiB/s, wall time) against file size
# (log x), one line per program, from the sizes.tsv that
# `bash bench/compare.sh --sizes` writes.
#
#   bash bench/plot.sh [SIZES_TSV [PNG]]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
data=${1:-$root/build/compare/results/sizes.tsv}
png=${2:-$root/docs/performance.png}

[[ -f $data ]] || { echo "plot.sh: no $data; run bash bench/compare.sh --sizes first" >&2; exit 1; }
if ! command -v gnuplot >/dev/null; then
  echo "plot.sh: installing gnuplot-nox with apt" >&2
  apt-get install -y gnuplot-nox >/dev/null 2>&1 || { apt-get update >/dev/null && apt-get install -y gnuplot-nox >/dev/null; }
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
cores=$(nproc)
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')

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
