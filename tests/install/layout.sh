# Sourced by the install and package tests: what a listing of installed
# files lacks.
#
# missing_from LISTING EXPECTED PREFIX: prints each line of EXPECTED
# ("path" or "path -> link target", relative to the install prefix) that
# LISTING (the same form, relative to the root) lacks once PREFIX is put in
# front; a non-empty EXPECTED is required.
missing_from() {
  local listing=$1 expected=$2 prefix=$3 line
  [ -s "$expected" ] || { echo "$expected is empty"; return; }
  while IFS= read -r line; do
    grep -qxF -- "$prefix$line" "$listing" || echo "$prefix$line"
  done <"$expected"
}

# cut_and_join_by_path BIN WORK WHAT LINES: the tolvex of BIN, called from
# PATH and through a symbolic link in WORK, cuts a file of its own into
# volumes of LINES lines that BIN's tolvex-join restores unchanged; WHAT
# names that tolvex in messages.  Prints what failed, nothing when all held.
cut_and_join_by_path() {
  local bin=$1 work=$2 what=$3 lines=$4 way run
  mkdir -p "$work/links"
  ln -sf "$bin/tolvex" "$work/links/splitter"
  for way in path link; do
    run=$work/run-$way
    mkdir "$run"
    head -c 30000 /dev/urandom >"$run/original.bin"
    cp "$run/original.bin" "$run/sample.bin"
    case $way in
      path) (cd "$run" && PATH="$bin:$PATH" tolvex -n -m "$lines" sample.bin >cut.log 2>&1) ;;
      link) (cd "$run" && PATH="$work/links:$PATH" splitter -n -m "$lines" sample.bin >cut.log 2>&1) ;;
    esac || { cat "$run/cut.log"; echo "$what called by $way failed"; return; }
    rm "$run/sample.bin"
    (cd "$run" && "$bin/tolvex-join" -q sample.bin.I01) || { echo "tolvex-join failed on the volumes cut by $way"; return; }
    cmp -s "$run/original.bin" "$run/sample.bin" || { echo "the file cut by $what called by $way came back changed"; return; }
  done
}
