#!/usr/bin/env bash
# Every test: the Windows builds (cross-compiled, inspected, the 64-bit one
# run under wine64 and the 32-bit one under 32-bit wine in a 32-bit prefix
# and in a 64-bit one, a stage of its own), the restore page (built for the browser, its own
# kernels tested under node, and the page run in Chromium and Firefox ESR
# with the plain build's tests), the POSIX build
# plain and under AddressSanitizer with UndefinedBehaviorSanitizer, and
# calls from two threads under ThreadSanitizer, then the fuzz targets for a
# minute each.
#
# It takes about 20 minutes on a machine with two cores (most of it
# building; it builds and tests with as many jobs as the machine has, or
# TOLVEX_JOBS), and ends with one verdict line: "test.sh: all N tests
# passed, S skipped where this machine lacks what they need (COUNT: WHY;
# ...)" (each skipped test named on a line of its own before it) or what
# failed.  A test skipped for any other reason fails the run as a failed
# test does (allowed_skip lists the reasons).  A failing stage of tests
# does not stop the later ones; anything else that fails (a build, the
# fuzz targets) ends the run there.  The exit status is 0 only when
# everything passed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/build.sh"
echo "test.sh: every build and test; about 20 minutes on two cores, $tolvex_jobs jobs here"

passed=0     # tests passed, over every stage
skipped=()   # "STAGE: NAME (WHY)" of each test skipped where the machine lacks what it needs
skip_whys=() # the WHY of each of them
failures=()  # "STAGE: NAME" of each failed test, or a stage that failed as a whole
stage=setup  # what runs now, for a run that ends early

# cpu_has FLAG...: this processor has every one (as /proc/cpuinfo names them).
cpu_has() {
  local flag
  for flag in "$@"; do grep -qw -- "$flag" /proc/cpuinfo || return 1; done
}

# allowed_skip STAGE NAME: the one list of the tests that may be skipped,
# each only where this machine (or the stage's build) lacks what it needs;
# prints why, or fails when the skip is not allowed here.
allowed_skip() {
  case $2 in
    */clmul512)  # the checksums by 512-bit carry-less multiplication
      cpu_has pclmulqdq avx2 avx512f avx512bw vpclmulqdq || { echo "no AVX-512 carry-less multiplication"; return 0; } ;;
    Sha256.TheFastPathIsChosenWhereTheProcessorHasIt)
      cpu_has sse4_1 sha_ni || { echo "no SHA instructions"; return 0; } ;;
    JoinIndex.AddressSpaceLimitsEndTheRunWithAMessage)
      [ "$1" != asan ] || { echo "AddressSanitizer reserves more address space than the limit"; return 0; } ;;
  esac
  return 1
}

# The verdict, as the last line, whatever ended the run.
verdict() {
  local status=$?
  trap - EXIT
  [ "$status" -eq 0 ] || failures+=("$stage: did not complete (exit status $status)")
  local skips="" test
  for test in "${skipped[@]}"; do echo "test.sh: skipped $test"; done
  [ ${#skipped[@]} -eq 0 ] ||
    skips=", ${#skipped[@]} skipped where this machine lacks what they need ($(printf '%s\n' "${skip_whys[@]}" |
      sort | uniq -c | sed -E 's/^ *([0-9]+) /\1: /' | paste -sd ';' | sed 's/;/; /g'))"
  if [ ${#failures[@]} -eq 0 ]; then
    echo "test.sh: all $passed tests passed$skips"
    exit 0
  fi
  echo "test.sh: FAILED ${#failures[@]} ($passed tests passed$skips): $(printf '%s; ' "${failures[@]}" | sed 's/; $//')"
  exit 1
}
trap verdict EXIT

# run_ctest STAGE DIR [CTEST ARGUMENTS]: runs the tests of a build and
# counts them; a failed test is noted and the run goes on, and so is a
# skipped one: apart when allowed_skip allows it here, else as a failure.
run_ctest() {
  local name=$1 dir=$2 log total failed test why status=0
  shift 2
  stage=$name
  echo "== $name tests"
  log=$dir/ctest-verdict.log
  (cd "$dir" && ctest --output-on-failure "$@") 2>&1 | tee "$log" || status=$?
  # "97% tests passed, 3 tests failed out of 120"
  read -r failed total < <(sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+)$/\1 \2/p' "$log") || true
  if [ -z "${total:-}" ] || [ "$total" -eq 0 ]; then
    failures+=("$name: no test ran (ctest exit status $status)")
    return 0
  fi
  # ctest counts a skipped test as passed; it is listed, after "The
  # following tests did not run:", as "	 12 - Name.case  # GetParam() = ... (Skipped)".
  local skips=()
  while IFS= read -r test; do skips+=("$test"); done < <(
    sed -n '/^The following tests did not run:/,/^$/p' "$log" |
      sed -nE 's/^[[:space:]]+[0-9]+ - ([^ ]+).* \(Skipped\)$/\1/p')
  passed=$((passed + total - failed - ${#skips[@]}))
  for test in "${skips[@]}"; do
    if why=$(allowed_skip "$name" "$test"); then
      skipped+=("$name: $test ($why)")
      skip_whys+=("$why")
    else
      failures+=("$name: $test (skipped, though this machine has what it needs)")
    fi
  done
  # "	 12 - Name.case (Failed)" after "The following tests FAILED:"
  while IFS= read -r test; do failures+=("$name: $test"); done < <(
    sed -n '/^The following tests FAILED:/,$p' "$log" | sed -nE 's/^[[:space:]]+[0-9]+ - (.+) \([^)]*\)$/\1/p')
  if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    failures+=("$name: ctest ended with $status")
  fi
  return 0
}

bash "$root/scripts/setup.sh" tests

stage="windows builds"
bash "$root/windows/build.sh" "$root/build/win32" "$root/build/win64"

# The restore page, which the plain build's tests open in the browsers,
# and the tests of the browser's build itself, run by node.
stage="web page"
bash "$root/scripts/web.sh" --tests "$root/build/web"
run_ctest wasm "$root/build/web/wasm"

for variant in plain asan; do
  dir=$root/build/$variant
  stage="$variant build"
  # The Windows checks look at the cross builds, which the sanitizer does
  # not change: once is enough, and only then are their directories named.
  if [ "$variant" = asan ]; then
    variant_options=(-DTOLVEX_SANITIZE=address -DTOLVEX_BENCH=OFF -DTOLVEX_WINDOWS_TESTS=OFF -DTOLVEX_WEB_PAGE=)
  else
    variant_options=(-DTOLVEX_SANITIZE= -DTOLVEX_BENCH=ON -DTOLVEX_WINDOWS_TESTS=ON
      -DTOLVEX_WIN32_DIR="$root/build/win32" -DTOLVEX_WIN64_DIR="$root/build/win64"
      -DTOLVEX_WEB_PAGE="$root/build/web/tolvex-join.html")
  fi
  tolvex_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${variant_options[@]}"
  run_ctest "$variant" "$dir" -j "$tolvex_jobs" -LE win32
done

# The 32-bit Windows build run by 32-bit wine, with the plain build's
# tests and programs; about a minute, most of it making the two prefixes
# on the first run.  A machine that cannot run 32-bit x86 programs fails
# the stage with the kernel's answer to a 32-bit probe.
stage=win32
started=$SECONDS
if why=$(sh "$root/tests/windows/probe32.sh" 2>&1); then
  run_ctest win32 "$root/build/plain" -j "$tolvex_jobs" -L win32
else
  echo "== win32 tests: $why"
  failures+=("win32: $why")
fi
echo "== win32 tests took $((SECONDS - started)) s"

# Calls from two threads at once, under ThreadSanitizer.  Built with clang:
# GCC 12's ThreadSanitizer reports races inside the dynamic loader, which
# the splitter enters for every volume.
dir=$root/build/tsan
stage="tsan build"
CC=clang CXX=clang++ TOLVEX_TARGETS="concurrency_test tolvex32 nusk32" \
  tolvex_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_SANITIZE=thread -DTOLVEX_WINDOWS_TESTS=OFF
run_ctest tsan "$dir" -R '^Concurrency\.'

# The fuzz targets, over their corpora and then a minute each.
stage=fuzz
bash "$root/scripts/fuzz.sh" 60
