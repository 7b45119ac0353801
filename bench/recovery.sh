#!/usr/bin/env bash
# Recovery volumes measured side by side with par2 (Debian's par2cmdline).
#
#   bash bench/recovery.sh [--runs N] [--out DIR] [SIZE_MIB]
#       table mode (default 256 MiB, 5 rounds): the source is cut
#       `tolvex -n -m M` into about 211 data volumes (M, the smallest multiple
#       of 1000 lines that gives at most 211, is 20000 at 256 MiB) and
#       measured, each row one ratio of medians from the same rounds:
#         make   tolvex -n -m M -r 10% source  vs  par2 create -r10 -t1 (CPU)
#                                         vs  par2 create -r10, its own threads (wall)
#                                         vs  tolvex -n -m M source, the plain cut (CPU, wall)
#                                         vs  par2 create in the set's shape, -t1 (CPU; no target)
#         join   tolvex-join of the set with every 10th data volume deleted
#                (1, 11, 21, ...; as many as there are recovery volumes: 21 of 211)
#                                         vs  par2 repair of the same bytes lost, from a par2
#                                             set in the set's shape and from one in par2's
#                                             default shape of 2000 blocks (CPU, wall)
#                                         vs  tolvex-join of the whole set (CPU, wall)
#         peak memory (max RSS) of each of them.
#       Writes recovery-runs.tsv and recovery.md into DIR (build/compare/results).
#
#   bash bench/recovery.sh --size 4096 [--runs N]
#       the largest source, 4 GiB - 1 bytes: peak memory of the making
#       (tolvex -r 10%) and of the rebuilding join only, no par2 (1 round
#       unless --runs says otherwise; about 15 GB of disk under /tmp).
#       Not run by default.
#
# What par2 repairs: par2 protects the file, not our volumes, so the same
# loss for par2 is the same bytes of the file lost: the byte ranges the
# deleted volumes held are zeroed in a copy of the file (zeroed, not cut
# out, so every other block stays where it was, as a volume keeps its number
# whatever is lost), and par2 repairs that copy.  par2's default shape
# (2000 blocks, -r10 = 200 recovery blocks of 134 kB) cannot repair this
# loss: the 21 ranges of 1.27 MB touch about 220 of its blocks.  So par2
# repairs it twice, from two sets made before the rounds: one in the shape
# of ours, one block per data volume (-s the data volumes' slice size) and
# as many recovery blocks as we have recovery volumes (-c R), 10% of the
# file either way and a loss both can just repair, par2's cheapest way; and
# one in par2's default shape, the file in 2000 blocks, with as many
# recovery blocks as the loss touches (-c, 220 at 256 MiB), as par2 is
# mostly used.  (par2's blocks are a multiple of 4 bytes; for a slice that
# is not, its block is rounded up and it gets as many recovery blocks as
# the lost ranges touch.)  The set's shape is also timed when making, as a
# row without a target.
#
# Every run is checked and a failed one stops the script: every cut has the
# planned numbers of data and recovery volumes and the same bytes as the
# first round's, `par2 verify` passes after every par2 create, every join's
# output is compared with the source byte for byte (the rebuilding join must
# also say it rebuilt the volumes), and so is every file par2 repaired.
# par2 is a benchmark dependency only, installed with apt when missing.
# The file is random bytes from /dev/urandom, named `source` (par2cmdline
# 0.8.1 aborts on a one-letter name), in a scratch directory under /tmp,
# removed at the end.  Within a round the runs alternate (the order
# swapped every other round) and medians are reported, since the machine
# may be shared and noisy; CPU is user + system from /usr/bin/time, for
# par2 with threads the sum over its threads.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/common.sh"
out_dir="$build/results"
runs=""
size=256

while (($#)); do
  case "$1" in
    --runs | -n) runs="$2"; shift ;;
    --out) out_dir="$2"; shift ;;
    --size) size="$2"; shift ;;
    -h | --help) sed -n '2,/^set -euo pipefail$/{/^set/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"; exit 0 ;;
    -*) echo "recovery.sh: unknown option $1" >&2; exit 2 ;;
    *) size="$1" ;;
  esac
  shift
done
if ! [[ $size =~ ^[1-9][0-9]*$ ]] || ((size > 4096)); then
  echo "recovery.sh: the size is a whole number of MiB, at most 4096 (4 GiB - 1 bytes): $size" >&2
  exit 2
fi
if ((size == 4096)); then
  mode=largest
  bytes=$((4096 * 1048576 - 1))
  : "${runs:=1}"
else
  mode=table
  bytes=$((size * 1048576))
  : "${runs:=5}"
fi
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "recovery.sh: --runs needs a positive number" >&2; exit 2; }
if [[ $mode == table ]]; then
  command -v par2 >/dev/null || need_apt par2
  command -v par2 >/dev/null || { echo "recovery.sh: par2 is missing" >&2; exit 1; }
fi

build_release

mkdir -p "$out_dir"
scratch=$(mktemp -d /tmp/tolvex-recovery.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
# tolvex's temporary slice file goes here too.
export TEMP="$scratch"

# The smallest multiple of 1000 lines that cuts BYTES into at most 211
# volumes, the shape of the targets (20000 at 256 MiB).
lines_for_211() {
  local m=1000
  while (((bytes + $(capacity $m) - 1) / $(capacity $m) > 211)); do m=$((m + 1000)); done
  echo $m
}
m=$(lines_for_211)

# --- one measured run -------------------------------------------------------
# measure WORK PROGRAM RUN COMMAND...
# Wall time from the shell's microsecond clock around /usr/bin/time; user
# and system CPU (all threads) and peak resident memory (KiB) from
# /usr/bin/time.  Appends a line to the runs file; the command's output is
# kept in $scratch/stdout and $scratch/stderr.
measure() {
  local work=$1 program=$2 run=$3
  shift 3
  local t0 t1 status=0 wall user sys rss
  sync
  t0=$EPOCHREALTIME
  /usr/bin/time -o "$scratch/time.out" -f '%e %U %S %M' "$@" >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
  t1=$EPOCHREALTIME
  if ((status != 0)); then
    echo "recovery.sh: $program ($work, round $run) exited $status:" >&2
    cat "$scratch/stdout" "$scratch/stderr" >&2
    exit 1
  fi
  read -r _ user sys rss < <(tail -n 1 "$scratch/time.out")
  wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$size" "$work" "$program" "$run" "$wall" "$user" "$sys" \
    "$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')" "$rss" >>"$runs_file"
}

fail() {
  echo "recovery.sh: $*" >&2
  exit 1
}

# The extension of data volume K: .I01 ... .I99, .J00 ... .J99, .K00 ...
data_extension() {
  local letters=(I J K)
  printf '.%s%02d' "${letters[$1 / 100]}" $(($1 % 100))
}

# The facts of a set from its first data volume's header
# (nusk1 K/N M T LEN C16 C32 VLEN NL CHK): N and the slice size.
set_volumes() { head -n 1 "$1/out.I01" | awk '{ split($2, kn, "/"); print kn[2] }'; }
set_slice() { head -n 1 "$1/out.I01" | awk '{ print $8 }'; }
count_data() { compgen -G "$1/out.[IJK][0-9][0-9]" | wc -l; }
count_recovery() { compgen -G "$1/out.[RST][0-9][0-9]" | wc -l; }
# Recovery blocks par2 made, from its volume names (source.vol000+01.par2 ...).
par2_blocks() {
  compgen -G "$1/source.vol*.par2" | sed 's/.*+\([0-9]*\)\.par2$/\1/' | awk '{ s += $1 } END { print s + 0 }'
}
set_digest() { cat "$1"/out.* | cksum; }

# --- the runs -----------------------------------------------------------------
tolvex_make() {
  rm -rf set && mkdir set
  measure make 'tolvex -r 10%' "$1" "$bin/tolvex" -n -m "$m" -r 10% -o set/out source
  local n r
  n=$(set_volumes set)
  r=$((n / 10 > 0 ? n / 10 : 1))
  (($(count_data set) == n && $(count_recovery set) == r)) ||
    fail "tolvex -r 10% made $(count_data set) data and $(count_recovery set) recovery volumes, expected $n and $r"
  local digest
  digest=$(set_digest set)
  [[ $digest == "$set_made" ]] || fail "tolvex -r 10% made other volumes in round $1"
  set_made=$digest
}
plain_make() {
  rm -rf plain && mkdir plain
  measure make 'tolvex' "$1" "$bin/tolvex" -n -m "$m" -o plain/out source
  (($(count_data plain) == $(set_volumes plain) && $(count_recovery plain) == 0)) ||
    fail "tolvex made $(count_data plain) volumes, expected $(set_volumes plain)"
  local digest
  digest=$(set_digest plain)
  [[ -z ${plain_made-} || $digest == "$plain_made" ]] || fail "tolvex made other volumes in round $1"
  plain_made=$digest
}
# par2_make DIR PROGRAM RUN OPTIONS...: par2 create into DIR over a link
# to the source, checked with par2 verify.
par2_make() {
  local dir=$1 program=$2 run=$3
  shift 3
  rm -rf "$dir" && mkdir "$dir" && ln source "$dir/source"
  measure make "$program" "$run" par2 create -q "$@" "$dir/source.par2" "$dir/source"
  par2 verify -q "$dir/source.par2" >/dev/null 2>&1 || fail "$program: par2 verify failed on what it made in round $run"
  (($(par2_blocks "$dir") > 0)) || fail "$program made no recovery blocks in round $run"
}
par2_make_one() { par2_make p1 'par2 create -r10 -t1' "$1" -r10 -t1; }
par2_make_threads() { par2_make p2 'par2 create -r10' "$1" -r10; }
par2_make_shape() { par2_make pr 'par2 create -s -c -t1' "$1" -s"$par2_block" -c"$par2_recovery" -t1; }

rebuild_join() {
  rm -f r
  measure join 'tolvex-join, volumes lost' "$1" "$bin/tolvex-join" -f -o r lost/out.*
  cmp -s r source || fail "tolvex-join of the set with volumes lost gave other bytes in round $1"
  grep -q 'rebuilt' "$scratch/stdout" "$scratch/stderr" || fail "tolvex-join did not say it rebuilt volumes in round $1"
}
intact_join() {
  rm -f r
  measure join 'tolvex-join, whole set' "$1" "$bin/tolvex-join" -f -o r set/out.*
  cmp -s r source || fail "tolvex-join of the whole set gave other bytes in round $1"
}
# par2_repair_from DIR PROGRAM RUN: par2 repair of the damaged copy from
# the par2 set in DIR.
par2_repair_from() {
  rm -f "$1/source" "$1/source.1"
  cp damaged "$1/source"
  measure join "$2" "$3" par2 repair -q "$1/source.par2"
  cmp -s "$1/source" source || fail "$2 gave other bytes in round $3"
}
par2_repair() { par2_repair_from pr 'par2 repair' "$1"; }
par2_repair_default() { par2_repair_from pd 'par2 repair, 2000 blocks' "$1"; }

# Runs the given functions in this order in odd rounds, the other way
# round in even ones.
alternate() {
  local round=$1 i
  shift
  local works=("$@")
  if ((round % 2)); then
    for ((i = 0; i < ${#works[@]}; i++)); do "${works[i]}" "$round"; done
  else
    for ((i = ${#works[@]} - 1; i >= 0; i--)); do "${works[i]}" "$round"; done
  fi
}

# The data volumes the joins lose: every 10th (1, 11, 21, ...), as many as
# there are recovery volumes.
choose_lost() {
  lost_list=()
  local k
  for ((k = 1; k <= volumes && ${#lost_list[@]} < recovery; k += 10)); do lost_list+=("$k"); done
}
# The set without them in lost/ (links to set/).
lose_volumes() {
  rm -rf lost && mkdir lost
  ln set/out.* lost/
  local k
  for k in "${lost_list[@]}"; do rm "lost/out$(data_extension "$k")"; done
  (($(count_data lost) == volumes - recovery)) || fail "lost/ holds $(count_data lost) data volumes"
}
# The blocks of $1 bytes that the lost byte ranges touch.
touched_blocks() {
  local block=$1 k first last touched=()
  for k in "${lost_list[@]}"; do
    first=$(((k - 1) * slice / block))
    last=$(((k < volumes ? k * slice : bytes) - 1))
    last=$((last / block))
    for ((; first <= last; first++)); do touched[first]=1; done
  done
  echo "${#touched[@]}"
}
# par2's blocks are a multiple of 4 bytes.  In the set's shape its block is
# the slice rounded up to that (the recovery count itself when the slice is
# a multiple of 4, as at 256 MiB); in its default shape the file is in 2000
# blocks.  Each gets as many recovery blocks as the loss touches.
par2_shape() {
  par2_block=$(((slice + 3) / 4 * 4))
  par2_recovery=$(touched_blocks "$par2_block")
  default_block=$((((bytes + 1999) / 2000 + 3) / 4 * 4))
  default_recovery=$(touched_blocks "$default_block")
}
lost_volume_list() {
  local text="${lost_list[*]}"
  echo "${text// /, }"
}

# Median of column $2 of the runs file for work/program key $1.
median() {
  awk -F'\t' -v key="$1" -v col="$2" '$2 "/" $3 == key { print $col }' "$runs_file" |
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; if (NR % 2) printf "%.4f", v[(NR + 1) / 2]; else printf "%.4f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

header=$'size_mib\twork\tprogram\trun\twall_s\tuser_s\tsys_s\tcpu_s\tmaxrss_kib'
echo "recovery.sh: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//');" \
  "$bytes bytes, -m $m, $runs rounds; $(par2 --version 2>/dev/null | head -n 1 || true)" >&2
runs_file="$out_dir/recovery-runs.tsv"
[[ $mode == table ]] || runs_file="$out_dir/recovery-largest-runs.tsv"
echo "$header" >"$runs_file"
head -c "$bytes" /dev/urandom >source

# A first cut, not measured, gives the set's shape: the number of data
# volumes, their slice size and the number of recovery volumes.
rm -rf set && mkdir set
"$bin/tolvex" -n -m "$m" -r 10% -o set/out source >/dev/null 2>"$scratch/stderr" ||
  fail "tolvex -r 10% failed: $(cat "$scratch/stderr")"
volumes=$(set_volumes set)
slice=$(set_slice set)
recovery=$(count_recovery set)
set_made=$(set_digest set)
choose_lost
par2_shape
echo "recovery.sh: $volumes data volumes of $slice bytes, $recovery recovery volumes" >&2

if [[ $mode == largest ]]; then
  for ((i = 1; i <= runs; i++)); do
    tolvex_make "$i"
    lose_volumes
    rebuild_join "$i"
    rm -rf r lost
  done
  lost_text=$(lost_volume_list)
  {
    echo "4 GiB − 1 bytes of random data, \`-n -m $m\`: $volumes data volumes, $recovery recovery volumes;" \
      "medians of $runs rounds; volumes $lost_text deleted for the join."
    echo
    echo "| run | peak memory | target | met |"
    echo "|---|---:|---|---|"
    memory_cell() {
      local k
      k=$(median "$2" 9)
      printf '| %s | %s | ≤ 32 MiB | %s |\n' "$1" "$(mib "$k")" "$(awk -v k="$k" 'BEGIN { print (k <= 32768 ? "yes" : "no") }')"
    }
    memory_cell "\`tolvex -r 10%\` making" 'make/tolvex -r 10%'
    memory_cell "\`tolvex-join\` with the volumes deleted (rebuilding)" 'join/tolvex-join, volumes lost'
  } | tee "$out_dir/recovery-largest.md"
  echo "recovery.sh: every run in $runs_file" >&2
  exit 0
fi

for ((i = 1; i <= runs; i++)); do
  alternate "$i" tolvex_make par2_make_one par2_make_threads plain_make par2_make_shape
done
rm -rf p1 p2 plain
lose_volumes
cp source damaged
for k in "${lost_list[@]}"; do
  dd if=/dev/zero of=damaged bs=1M iflag=count_bytes oflag=seek_bytes conv=notrunc status=none \
    seek=$(((k - 1) * slice)) count=$((k < volumes ? slice : bytes - (k - 1) * slice))
done
rm pr/source
# par2's default shape, made once, not timed.
rm -rf pd && mkdir pd && ln source pd/source
par2 create -q -s"$default_block" -c"$default_recovery" pd/source.par2 pd/source >/dev/null 2>&1 ||
  fail "par2 create in its default shape failed"
par2 verify -q pd/source.par2 >/dev/null 2>&1 || fail "par2 verify failed on its default-shape set"
rm pd/source
for ((i = 1; i <= runs; i++)); do
  alternate "$i" rebuild_join par2_repair par2_repair_default intact_join
done

# ratio_row LABEL MEASURE COLUMN TOLVEX_KEY OTHER_KEY TARGET KIND
# KIND less: the ratio is other / tolvex ("N× less"), at least the target;
# KIND cost: tolvex / other, at most the target.
ratio_row() {
  local label=$1 what=$2 col=$3 t o ratio met target
  t=$(median "$4" "$col")
  o=$(median "$5" "$col")
  if [[ $7 == less ]]; then
    ratio=$(awk -v a="$o" -v b="$t" 'BEGIN { printf "%.2f", a / b }')
    met=$(awk -v r="$ratio" -v g="$6" 'BEGIN { print (g == "" ? "" : (r >= g ? "yes" : "no")) }')
    [[ -n $6 ]] && target="≥ $6× less" || target="(none)"
    ratio="$ratio× less"
  else
    ratio=$(awk -v a="$t" -v b="$o" 'BEGIN { printf "%.2f", a / b }')
    met=$(awk -v r="$ratio" -v g="$6" 'BEGIN { print (r <= g ? "yes" : "no") }')
    target="≤ $6×"
    ratio="$ratio×"
  fi
  printf '| %s | %s | %.3f s | %.3f s | %s | %s | %s |\n' "$label" "$what" "$t" "$o" "$ratio" "$target" "$met"
}
memory_row() {
  local label=$1 key=$2 target_kib=$3 k met
  k=$(median "$key" 9)
  met=$(awk -v k="$k" -v g="$target_kib" 'BEGIN { print (g == "" ? "" : (k <= g ? "yes" : "no")) }')
  printf '| %s | peak memory | %s | | | %s | %s |\n' "$label" "$(mib "$k")" \
    "$([[ -n $target_kib ]] && echo "≤ $((target_kib / 1024)) MiB" || echo '(none)')" "$met"
}
lost_text=$(lost_volume_list)
{
  echo "$size MiB random file, \`-n -m $m\`: $volumes data volumes of $slice bytes, $recovery recovery volumes;" \
    "medians of $runs rounds; volumes $lost_text deleted for the joins."
  echo
  echo "| work | measure | tolvex | compared with | ratio | target | met |"
  echo "|---|---|---:|---:|---:|---|---|"
  ratio_row "\`tolvex -r 10%\` against \`par2 create -r10 -t1\`" CPU 8 'make/tolvex -r 10%' 'make/par2 create -r10 -t1' 12 less
  ratio_row "\`tolvex -r 10%\` against \`par2 create -r10\` (its threads)" wall 5 'make/tolvex -r 10%' 'make/par2 create -r10' 8 less
  ratio_row "\`tolvex -r 10%\` against the plain cut \`tolvex -n -m $m\`" CPU 8 'make/tolvex -r 10%' 'make/tolvex' 1.5 cost
  ratio_row "\`tolvex -r 10%\` against the plain cut \`tolvex -n -m $m\`" wall 5 'make/tolvex -r 10%' 'make/tolvex' 1.5 cost
  ratio_row "\`tolvex -r 10%\` against \`par2 create -s$par2_block -c$par2_recovery -t1\` (the set's shape)" CPU 8 'make/tolvex -r 10%' 'make/par2 create -s -c -t1' '' less
  ratio_row "join, $recovery of $volumes volumes deleted, against \`par2 repair\` of the same bytes, par2 in the set's shape (-s$par2_block -c$par2_recovery)" CPU 8 'join/tolvex-join, volumes lost' 'join/par2 repair' 12 less
  ratio_row "join, $recovery of $volumes volumes deleted, against \`par2 repair\` of the same bytes, par2 in the set's shape (-s$par2_block -c$par2_recovery)" wall 5 'join/tolvex-join, volumes lost' 'join/par2 repair' 6 less
  ratio_row "the same join against \`par2 repair\`, par2 in its default shape (2000 blocks, -s$default_block -c$default_recovery)" CPU 8 'join/tolvex-join, volumes lost' 'join/par2 repair, 2000 blocks' 12 less
  ratio_row "the same join against \`par2 repair\`, par2 in its default shape (2000 blocks, -s$default_block -c$default_recovery)" wall 5 'join/tolvex-join, volumes lost' 'join/par2 repair, 2000 blocks' 6 less
  ratio_row "that join against the join of the whole set" CPU 8 'join/tolvex-join, volumes lost' 'join/tolvex-join, whole set' 1.5 cost
  ratio_row "that join against the join of the whole set" wall 5 'join/tolvex-join, volumes lost' 'join/tolvex-join, whole set' 1.5 cost
  memory_row "\`tolvex -r 10%\` making" 'make/tolvex -r 10%' 24576
  memory_row "\`tolvex-join\` with the volumes deleted (rebuilding)" 'join/tolvex-join, volumes lost' 24576
  memory_row "\`tolvex\` plain cut" 'make/tolvex' ''
  memory_row "\`tolvex-join\` of the whole set" 'join/tolvex-join, whole set' ''
  memory_row "\`par2 create -r10 -t1\`" 'make/par2 create -r10 -t1' ''
  memory_row "\`par2 create -r10\`" 'make/par2 create -r10' ''
  memory_row "\`par2 create -s$par2_block -c$par2_recovery -t1\`" 'make/par2 create -s -c -t1' ''
  memory_row "\`par2 repair\` (the set's shape)" 'join/par2 repair' ''
  memory_row "\`par2 repair\` (2000 blocks)" 'join/par2 repair, 2000 blocks' ''
} | tee "$out_dir/recovery.md"
echo "recovery.sh: ratios of the medians of $runs rounds; every run in $runs_file" >&2
