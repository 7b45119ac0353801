#!/usr/bin/env bash
# Side-by-side speed comparison of tolvex with coreutils yardsticks.
#
#   bash bench/compare.sh [--runs N] [--out DIR] [SIZE_MIB ...]
#       table mode (default sizes 64 256, 5 runs each):
#         scan  tolvex -n -m <large> f (both CRCs, then "can't split")  vs  cksum f
#         cut   tolvex -n -m M -o out f            vs  split -b B + base64 of each part
#         join  tolvex-join -f -o r out.I*         vs  base64 -d of each part, appended
#               (the volumes named as a glob types them: .J00 on are found beside)
#         join  tolvex-join -f -o r out.I01        (the others found beside it), same yardstick
#       prints a Markdown table of medians and writes runs.tsv and table.md.
#
#   bash bench/compare.sh --sizes [--runs N] [--out DIR] [SIZE_MIB ...]
#       throughput mode (default sizes 1 4 16 64 256 512 1024, 3 runs each): wall-time
#       MiB/s of tolvex cut, tolvex-join, split+base64, base64 -d and cksum;
#       writes sizes-runs.tsv and sizes.tsv (the input of bench/plot.sh).
#
# M is the smallest multiple of 1000 lines that cuts the file into at most 250
# volumes, and B is the number of source bytes tolvex puts into one volume at
# that M, so both sides cut into the same number of pieces.  Files are random
# bytes from /dev/urandom in a scratch directory under /tmp, removed at the end.
# Runs of the two sides alternate (the order swapped every other round) and
# medians are reported, since the machine may be shared and noisy.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/common.sh"
out_dir="$build/results"
mode=table
runs=""
sizes=()

while (($#)); do
  case "$1" in
    --sizes) mode=sizes ;;
    --runs | -n) runs="$2"; shift ;;
    --out) out_dir="$2"; shift ;;
    -h | --help) sed -n '2,24p' "${BASH_SOURCE[0]}"; exit 0 ;;
    -*) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
    *) sizes+=("$1") ;;
  esac
  shift
done
if [[ $mode == table ]]; then
  : "${runs:=5}"
  ((${#sizes[@]})) || sizes=(64 256)
else
  : "${runs:=3}"
  ((${#sizes[@]})) || sizes=(1 4 16 64 256 512 1024)
fi
for s in "${sizes[@]}"; do
  [[ $s =~ ^[1-9][0-9]*$ ]] || { echo "compare.sh: a size is a whole number of MiB: $s" >&2; exit 2; }
  ((s < 4096)) || { echo "compare.sh: tolvex takes sources below 4 GiB: $s" >&2; exit 2; }
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "compare.sh: --runs needs a positive number" >&2; exit 2; }

build_release

mkdir -p "$out_dir"
scratch=$(mktemp -d /tmp/tolvex-compare.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
# tolvex's temporary slice file goes here too.
export TEMP="$scratch"

# --- one measured run -------------------------------------------------------------
# measure SIZE WORK PROGRAM RUN EXPECTED_STATUS COMMAND...
# Wall time from the shell's microsecond clock around /usr/bin/time; user and
# system CPU and peak resident memory (KiB) from /usr/bin/time.  For a shell
# command, CPU counts every process it waited for and memory is the peak of
# the largest one.  Appends a line to the runs file.
measure() {
  local size=$1 work=$2 program=$3 run=$4 expected=$5
  shift 5
  local t0 t1 status=0 wall user sys rss
  sync
  t0=$EPOCHREALTIME
  /usr/bin/time -o "$scratch/time.out" -f '%e %U %S %M' "$@" >/dev/null 2>"$scratch/stderr" || status=$?
  t1=$EPOCHREALTIME
  if ((status != expected)); then
    echo "compare.sh: $program ($work, $size MiB) exited $status, expected $expected:" >&2
    cat "$scratch/stderr" >&2
    exit 1
  fi
  read -r _ user sys rss < <(tail -n 1 "$scratch/time.out")
  wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$size" "$work" "$program" "$run" "$wall" "$user" "$sys" \
    "$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')" "$rss" >>"$runs_file"
}

make_source() {
  head -c "$(($1 * 1048576))" /dev/urandom >f
}

volumes() { compgen -G 'out.[IJK][0-9][0-9]' | sort; }

tolvex_cut() {
  rm -f out.[IJK][0-9][0-9]
  measure "$1" cut tolvex "$2" 0 "$bin/tolvex" -n -m "$3" -o out f
}
peer_cut() {
  rm -f p.*
  measure "$1" cut split+base64 "$2" 0 bash -c 'split -b "$1" f p. && for x in p.*; do base64 "$x" > "$x.b64"; done' _ "$3"
}
# The volumes named as `tolvex-join out.I*` names them: past 99 the
# volumes (.J00 ...) are found beside the named ones.
tolvex_join() {
  rm -f r
  local vols
  mapfile -t vols < <(compgen -G 'out.I[0-9][0-9]' | sort)
  measure "$1" join tolvex-join "$2" 0 "$bin/tolvex-join" -f -o r "${vols[@]}"
  cmp -s r f || { echo "compare.sh: tolvex-join gave other bytes" >&2; exit 1; }
}
# Only the first volume named; every other one is found beside it.
tolvex_join_first() {
  rm -f r
  measure "$1" join 'tolvex-join I01' "$2" 0 "$bin/tolvex-join" -f -o r out.I01
  cmp -s r f || { echo "compare.sh: tolvex-join out.I01 gave other bytes" >&2; exit 1; }
}
peer_join() {
  rm -f r2
  # Each part has its own padding, so each is decoded on its own.
  measure "$1" join 'base64 -d' "$2" 0 bash -c 'for x in p.*.b64; do base64 -d "$x"; done > r2'
  cmp -s r2 f || { echo "compare.sh: base64 -d gave other bytes" >&2; exit 1; }
}
# Both sides must have cut into the planned number of pieces.
check_pieces() {
  local want=$2 got_v got_p
  got_v=$(volumes | wc -l)
  got_p=$(compgen -G 'p.*.b64' | wc -l)
  if ((got_v != want || got_p != want)); then
    echo "compare.sh: $1 MiB: expected $want pieces, tolvex made $got_v, split $got_p" >&2
    exit 1
  fi
}

# Runs "first" then "second" in odd rounds, the other way round in even ones.
alternate() {
  local round=$1 first=$2 second=$3
  shift 3
  if ((round % 2)); then "$first" "$@"; "$second" "$@"; else "$second" "$@"; "$first" "$@"; fi
}

# Median of column $3 of the runs file for size $1 and work/program key $2.
median() {
  awk -F'\t' -v size="$1" -v key="$2" -v col="$3" '$1 == size && $2 "/" $3 == key { print $col }' "$runs_file" |
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; if (NR % 2) printf "%.4f", v[(NR + 1) / 2]; else printf "%.4f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

header=$'size_mib\twork\tprogram\trun\twall_s\tuser_s\tsys_s\tcpu_s\tmaxrss_kib'
echo "compare.sh: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); sizes ${sizes[*]} MiB, $runs runs each" >&2

if [[ $mode == table ]]; then
  runs_file="$out_dir/runs.tsv"
  echo "$header" >"$runs_file"
  for size in "${sizes[@]}"; do
    bytes=$((size * 1048576))
    make_source "$size"
    m=$(lines_for $bytes)
    b=$(capacity "$m")
    pieces=$(((bytes + b - 1) / b))
    scan_m=$(scan_lines_for $bytes)
    echo "compare.sh: $size MiB: -m $m, $b bytes a volume, $pieces volumes" >&2
    tolvex_scan() { measure "$1" scan tolvex "$2" 161 "$bin/tolvex" -n -m "$scan_m" f; }
    peer_scan() { measure "$1" scan cksum "$2" 0 cksum f; }
    for ((i = 1; i <= runs; i++)); do alternate $i tolvex_scan peer_scan "$size" $i; done
    for ((i = 1; i <= runs; i++)); do
      if ((i % 2)); then tolvex_cut "$size" $i "$m"; peer_cut "$size" $i "$b"; else peer_cut "$size" $i "$b"; tolvex_cut "$size" $i "$m"; fi
    done
    check_pieces "$size" "$pieces"
    for ((i = 1; i <= runs; i++)); do alternate $i tolvex_join peer_join "$size" $i; tolvex_join_first "$size" $i; done
    rm -f f r r2 p.* out.[IJK][0-9][0-9]
  done

  mib() { awk -v k="$1" 'BEGIN { printf "%.0f MiB", k / 1024 }'; }
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
  row() { # size work measure column tolvex-key peer-key
    local t p mt mp
    t=$(median "$1" "$5" "$4")
    p=$(median "$1" "$6" "$4")
    mt=$(median "$1" "$5" 9)
    mp=$(median "$1" "$6" 9)
    printf '| %s MiB %s | %s | %.3f s | %.3f s | %s | %s / %s |\n' "$1" "$2" "$3" "$t" "$p" "$(ratio "$t" "$p")" "$(mib "$mt")" "$(mib "$mp")"
  }
  {
    echo "| work | measure | tolvex | yardstick | ratio | peak memory (tolvex / yardstick) |"
    echo "|---|---|---:|---:|---:|---|"
    for size in "${sizes[@]}"; do
      row "$size" 'scan: tolvex vs cksum' 'CPU' 8 scan/tolvex scan/cksum
      row "$size" 'cut: tolvex vs split+base64' 'wall' 5 cut/tolvex cut/split+base64
      row "$size" 'cut: tolvex vs split+base64' 'CPU' 8 cut/tolvex cut/split+base64
      row "$size" 'join: tolvex-join vs base64 -d' 'wall' 5 'join/tolvex-join' 'join/base64 -d'
      row "$size" 'join: tolvex-join vs base64 -d' 'CPU' 8 'join/tolvex-join' 'join/base64 -d'
      row "$size" 'join: tolvex-join out.I01 vs base64 -d' 'wall' 5 'join/tolvex-join I01' 'join/base64 -d'
    done
  } | tee "$out_dir/table.md"
  echo "compare.sh: medians of $runs runs; every run in $out_dir/runs.tsv" >&2
else
  runs_file="$out_dir/sizes-runs.tsv"
  echo "$header" >"$runs_file"
  summary="$out_dir/sizes.tsv"
  # The name of each line in the plot.
  label() {
    case "$1" in
      cut/tolvex) echo 'tolvex cut' ;;
      scan/cksum) echo 'cksum' ;;
      *) echo "${1#*/}" ;;
    esac
  }
  printf 'size_mib\tprogram\truns\tmedian_wall_s\tmib_per_s\n' >"$summary"
  for size in "${sizes[@]}"; do
    bytes=$((size * 1048576))
    make_source "$size"
    m=$(lines_for $bytes)
    b=$(capacity "$m")
    echo "compare.sh: $size MiB: -m $m, $b bytes a volume, $(((bytes + b - 1) / b)) volumes" >&2
    peer_scan() { measure "$1" scan cksum "$2" 0 cksum f; }
    for ((i = 1; i <= runs; i++)); do
      # A join reads the pieces of the latest cut of its side.
      if ((i % 2)); then
        tolvex_cut "$size" $i "$m"; peer_cut "$size" $i "$b"; tolvex_join "$size" $i; tolvex_join_first "$size" $i; peer_join "$size" $i; peer_scan "$size" $i
      else
        peer_scan "$size" $i; peer_join "$size" $i; tolvex_join_first "$size" $i; tolvex_join "$size" $i; peer_cut "$size" $i "$b"; tolvex_cut "$size" $i "$m"
      fi
    done
    check_pieces "$size" $(((bytes + b - 1) / b))
    for key in cut/tolvex join/tolvex-join 'join/tolvex-join I01' cut/split+base64 'join/base64 -d' scan/cksum; do
      w=$(median "$size" "$key" 5)
      printf '%s\t%s\t%s\t%s\t%s\n' "$size" "$(label "$key")" "$runs" "$w" "$(awk -v s="$size" -v w="$w" 'BEGIN { printf "%.1f", s / w }')" >>"$summary"
    done
    rm -f f r r2 p.* out.[IJK][0-9][0-9]
  done
  column -t -s $'\t' "$summary"
  echo "compare.sh: throughput in $summary, every run in $runs_file" >&2
fi
