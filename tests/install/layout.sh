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
