#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the libFuzzer targets of fuzz/ with clang and
# runs each over its checked-in corpus and then for SECONDS more (60 by
# default).  New inputs go to build/fuzz/work/, never into the checked-in
# corpus.  A crash, a leak, a timeout or an oracle's abort stops the run
# with a non-zero status and the input saved in build/fuzz/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
dir=$root/build/fuzz
. "$root/scripts/build.sh"
CC=clang CXX=clang++ TOLVEX_TARGETS="command_fuzzer request_fuzzer join_fuzzer" \
  tolvex_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_SANITIZE=fuzzer -DTOLVEX_TESTS=OFF \
  -DTOLVEX_WINDOWS_TESTS=OFF
mkdir -p "$dir/artifacts"
for target in command request join; do
  work=$dir/work/$target
  mkdir -p "$work"
  log=$dir/$target.log
  echo "== fuzz $target: its corpus, then ${seconds}s"
  if ! "$dir/bin/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$dir/artifacts/$target-" -print_final_stats=1 "$work" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    cat "$log"
    echo "fuzz $target: failed; the input is in $dir/artifacts/" >&2
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log"
done
