#!/usr/bin/env bash
# check_completion.sh BIN_DIR COMPLETION_DIR: the bash completion of tolvex
# and tolvex-join, sourced into this shell, answers each line of a table of
# typed words, and offers every option that the program's --help names.
set -u
bin=$(cd "$1" && pwd) completions=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch photo.jpg out.bin ./--hx
mkdir pictures

for program in tolvex tolvex-join; do
  # shellcheck source=/dev/null
  source "$completions/$program" || { echo "$program: completion not sourced"; exit 1; }
done

# offered WORD...: COMPREPLY for the last word, as bash fills it, sorted
# and joined by spaces.
offered() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  local function
  function=$(complete -p "$1" | sed -nE 's/.* -F ([^ ]+) .*/\1/p')
  [ -n "$function" ] || { echo "no completion for $1"; return 1; }
  "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

status=0
# typed words | what is offered
while IFS='|' read -r typed expected; do
  read -r -a words <<<"$typed"
  # a trailing space in the table means a new, empty word
  [[ $typed == *' ' ]] && words+=("")
  got=$(offered "${words[@]}")
  if [ "$got" != "$expected" ]; then
    echo "'$typed': expected '$expected', got '$got'"
    status=1
  fi
done <<'EOF_TABLE'
tolvex --v|--version
tolvex --q|--quiet
tolvex -n ph|photo.jpg
tolvex -n pi|pictures
tolvex -o o|out.bin
tolvex -m |
tolvex -O |
tolvex -n -- --h|--hx
tolvex -n --|-- --force --help --quiet --sha256 --version
tolvex-join --c|--check
tolvex-join --l|--list
tolvex-join -o o|out.bin
tolvex-join photo.jpg.I01 --|-- --check --force --help --list --output --quiet --set --sha256 --version
tolvex-join --s|--set --sha256
tolvex-join --set |
tolvex-join -- --h|--hx
tolvex-join ph|photo.jpg
EOF_TABLE

# Every single letter and long option of --help is offered after "-".
for program in tolvex tolvex-join; do
  offered=" $(offered "$program" -) "
  for option in $("$bin/$program" --help | grep -oE '(^|[ ,("])(-[A-Za-z0-9]|--[a-z][a-z0-9-]*)([ ,)"]|$)' |
                  sed -E 's/^[ ,("]//; s/[ ,)"]$//' | sort -u); do
    if [[ $offered != *" $option "* ]]; then
      echo "$program: $option (from --help) is not offered after '-'"
      status=1
    fi
  done
done
exit $status
