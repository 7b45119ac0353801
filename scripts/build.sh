# The one configure-and-build step of every script and benchmark; sourced
# (POSIX sh, so that windows/build.sh can source it too) after `root` is set
# to the source tree:
#
#   tolvex_build DIR [CMAKE OPTIONS...]
#
# configures the source tree into DIR with the options (quietly: only what
# goes wrong is shown) and builds it with tolvex_jobs jobs.  TOLVEX_TARGETS
# (target names, space-separated) builds those alone; TOLVEX_CONFIGURE_WITH
# names a command the configure runs under (emcmake for the browser's
# build).  The job count is the machine's (nproc), or TOLVEX_JOBS when set;
# tests run by ctest take the same.
# shellcheck shell=sh

tolvex_jobs=${TOLVEX_JOBS:-$(nproc)}

tolvex_build() {
  tolvex_build_dir=$1
  shift
  # shellcheck disable=SC2086  # the wrapper is a command and its words, or none
  ${TOLVEX_CONFIGURE_WITH:-} cmake -S "$root" -B "$tolvex_build_dir" "$@" >/dev/null || return
  if [ -n "${TOLVEX_TARGETS:-}" ]; then
    # shellcheck disable=SC2086  # target names, one word each
    cmake --build "$tolvex_build_dir" -j "$tolvex_jobs" --target $TOLVEX_TARGETS
  else
    cmake --build "$tolvex_build_dir" -j "$tolvex_jobs"
  fi
}
