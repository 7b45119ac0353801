#!/usr/bin/env bash
# The largest source tolvex takes, 4 GiB - 1 bytes, cut and joined back,
# with the joiner under a memory limit; and a file a quarter of that size
# the same way, to show how the times grow with the file.
#
#   bash bench/scale.sh [--limit MIB] [--dir DIR]
#
# The sources are sparse files with 1 MiB of random bytes every 256 MiB, so
# that making them costs no disk and the join is checked against more than
# zeros.  Each is cut at the smallest multiple of 1000 lines that gives at
# most 250 volumes; tolvex-join runs with its address space limited to
# --limit MiB (default 256) and must give the source back byte for byte.
# Needs about 11 GB free in DIR (default: a scratch directory under /tmp),
# which is removed at the end.  Prints a Markdown table: wall and CPU time
# and peak resident memory of each run.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/common.sh"
limit_mib=256
parent=/tmp
while (($#)); do
  case "$1" in
    --limit) limit_mib="$2"; shift ;;
    --dir) parent="$2"; shift ;;
    -h | --help) sed -n '2,16p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "scale.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
[[ $limit_mib =~ ^[1-9][0-9]*$ ]] || { echo "scale.sh: --limit needs a number of MiB" >&2; exit 2; }

build_release
scratch=$(mktemp -d "$parent/tolvex-scale.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
export TEMP="$scratch"

# make_source BYTES: sparse, with 1 MiB of random bytes at every 256 MiB.
make_source() {
  rm -f f
  truncate -s "$1" f
  local at
  for ((at = 0; at + 1048576 <= $1; at += 268435456)); do
    head -c 1048576 /dev/urandom | dd of=f bs=1M seek=$((at / 1048576)) conv=notrunc status=none
  done
}

# run LABEL COMMAND...: one timed run; prints wall, CPU and peak MiB.
run() {
  local label=$1 t0 t1
  shift
  sync
  t0=$EPOCHREALTIME
  /usr/bin/time -o time.out -f '%U %S %M' "$@" >/dev/null 2>stderr.out || {
    echo "scale.sh: $label failed:" >&2
    cat stderr.out >&2
    exit 1
  }
  t1=$EPOCHREALTIME
  read -r user sys rss < <(tail -n 1 time.out)
  awk -v l="$label" -v a="$t0" -v b="$t1" -v u="$user" -v s="$sys" -v r="$rss" \
    'BEGIN { printf "| %s | %.1f s | %.1f s | %.0f MiB |\n", l, b - a, u + s, r / 1024 }'
}

echo "scale.sh: $(nproc) cores; joiner limited to $limit_mib MiB of address space" >&2
echo "| run | wall | CPU | peak memory |"
echo "|---|---:|---:|---:|"
for bytes in 1073741823 4294967295; do
  make_source $bytes
  m=$(lines_for $bytes)
  name="$((bytes / 1048576 + 1)) MiB - 1 byte"
  echo "scale.sh: $name: -m $m, $(capacity "$m") bytes a volume" >&2
  run "$name: cksum" cksum f
  run "$name: tolvex -n -m $m (cut)" "$bin/tolvex" --quiet -n -m "$m" -o out f
  echo "scale.sh: $(compgen -G 'out.[IJK][0-9][0-9]' | wc -l) volumes, $(du -cb out.[IJK][0-9][0-9] | tail -n 1 | cut -f1) bytes of text" >&2
  run "$name: tolvex-join (join, $limit_mib MiB limit)" \
    bash -c 'ulimit -v $(($1 * 1024)) && exec "$2" -q -f -o r out.[IJK][0-9][0-9]' _ "$limit_mib" "$bin/tolvex-join"
  cmp f r || { echo "scale.sh: the joined file differs from the source" >&2; exit 1; }
  rm -f f r out.[IJK][0-9][0-9]
done
