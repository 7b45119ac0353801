#!/usr/bin/env bash
# The restore page in headless Chromium against the native tolvex-join, on
# the same set.
#
#   bash bench/web.sh [--runs N] [--page PATH] [SIZE_MIB]
#       (default 64 MiB, 5 rounds): a random file is cut `tolvex -n -m M`
#       (M the smallest multiple of 1000 lines giving at most 250 volumes:
#       5000 and 212 volumes at 64 MiB), then each round joins it
#         natively  tolvex-join -q -f -o OUT VOLUMES...   (wall time, the
#                   process's start included)
#         page      every volume given to the page's file input in Chromium
#                   (tests/web/page_test.mjs --bench): the time from the files
#                   reaching the input to the Save link appearing, measured in
#                   the page; the browser's start and the page's load are not
#                   counted
#       and prints the medians and their ratio (page / native).
#
# The page is build/web/tolvex-join.html (made by scripts/web.sh when
# missing) unless --page names another.  Every join is checked: the native
# output is compared with the file byte for byte, the page's saved bytes by
# SHA-256, and a failed one stops the script.  The two joins alternate
# within a round, the order swapped every other round, and medians are
# reported, since the machine may be shared and noisy; each round's times
# go to standard error.  Nothing is written but the scratch directory under
# /tmp, removed at the end.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/bench/common.sh"
runs=5
size=64
page="$root/build/web/tolvex-join.html"

while (($#)); do
  case "$1" in
    --runs | -n) runs="$2"; shift ;;
    --page) page="$2"; shift ;;
    -h | --help) sed -n '2,/^set -euo pipefail$/{/^set/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"; exit 0 ;;
    -*) echo "web.sh: unknown option $1" >&2; exit 2 ;;
    *) size="$1" ;;
  esac
  shift
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "web.sh: --runs needs a positive number" >&2; exit 2; }
[[ $size =~ ^[1-9][0-9]*$ ]] || { echo "web.sh: the size is a whole number of MiB: $size" >&2; exit 2; }
bytes=$((size * 1048576))

fail() {
  echo "web.sh: $*" >&2
  exit 1
}

command -v node >/dev/null || fail "node is missing (bash scripts/setup.sh tests)"
[[ -x /usr/bin/chromium ]] || fail "/usr/bin/chromium is missing (bash scripts/setup.sh tests)"
[[ -d $root/tests/web/node_modules/puppeteer-core ]] ||
  fail "puppeteer-core is missing (PUPPETEER_SKIP_DOWNLOAD=1 npm ci --prefix tests/web)"
if [[ ! -f $page ]]; then
  [[ $page == "$root/build/web/tolvex-join.html" ]] || fail "the page $page does not exist"
  bash "$root/scripts/web.sh" >&2
fi
build_release

scratch=$(mktemp -d /tmp/tolvex-web.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
export TEMP="$scratch"

m=$(lines_for "$bytes")
head -c "$bytes" /dev/urandom >disk.img
mkdir set
"$bin/tolvex" -n -m "$m" -o set/disk.img disk.img >/dev/null 2>"$scratch/stderr" ||
  fail "tolvex failed: $(cat "$scratch/stderr")"
volumes=$(compgen -G 'set/disk.img.[IJK][0-9][0-9]' | wc -l)

native_times=()
page_times=()
native() {
  local t0 t1
  rm -f out
  t0=$EPOCHREALTIME
  "$bin/tolvex-join" -q -f -o out set/disk.img.* 2>"$scratch/stderr" || fail "tolvex-join failed: $(cat "$scratch/stderr")"
  t1=$EPOCHREALTIME
  cmp -s out disk.img || fail "tolvex-join gave other bytes in round $1"
  native_times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
  echo "web.sh: round $1 native ${native_times[-1]} s" >&2
}
page_join() {
  local seconds
  seconds=$(node "$root/tests/web/page_test.mjs" --bench --browser chromium --page "$page" --source disk.img \
    --dir set --timeout 600) || fail "the page failed in round $1"
  page_times+=("$seconds")
  echo "web.sh: round $1 page $seconds s" >&2
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "web.sh: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//');" \
  "$bytes bytes in $volumes volumes (-n -m $m), $runs rounds; $(/usr/bin/chromium --version 2>/dev/null)" >&2
for ((i = 1; i <= runs; i++)); do
  if ((i % 2)); then
    native "$i"
    page_join "$i"
  else
    page_join "$i"
    native "$i"
  fi
done

native_median=$(median "${native_times[@]}")
page_median=$(median "${page_times[@]}")
echo "$size MiB random file in $volumes volumes (\`-n -m $m\`), medians of $runs alternating rounds."
echo
echo "| native tolvex-join | the page in Chromium | ratio (page / native) | target |"
echo "|---:|---:|---:|---|"
printf '| %s s | %s s | %s× | ≤ 3× |\n' "$native_median" "$page_median" \
  "$(awk -v p="$page_median" -v n="$native_median" 'BEGIN { printf "%.2f", p / n }')"
