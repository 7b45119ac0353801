#!/usr/bin/env bash
# check_option_table.sh PRINTER PROGRAM PAGE COMPLETION: the options of
# PROGRAM's table (as PRINTER lists them) are exactly those its --help
# names, those of the manual page's synopsis and option headings, and those
# its bash completion offers after "-" ("--" aside).
set -u
printer=$1 program=$2 page=$3 completion=$4
name=$(basename "$program")
status=0

# Option spellings in a text: -x or --long-name, standing alone (a group
# such as -7ia, a word such as tolvex-join or -MODE is none).
spellings() {
  grep -oE '(^|[][ ,("|])(-[A-Za-z0-9]|--[a-z][a-z0-9-]*)([][ ,)"|=]|$)' |
    sed -E 's/^[][ ,("|]//; s/[][ ,)"|=]$//' | sort -u
}

# same WHAT EXPECTED GOT: one line per option that one side lacks.
same() {
  local what=$1 missing extra
  missing=$(comm -23 <(printf '%s\n' "$2") <(printf '%s\n' "$3"))
  extra=$(comm -13 <(printf '%s\n' "$2") <(printf '%s\n' "$3"))
  for option in $missing; do echo "$name: $option of the option table is not in $what"; status=1; done
  for option in $extra; do echo "$name: $what names $option, which the option table lacks"; status=1; done
}

table=$("$printer" "$name" | sort -u)
[ -n "$table" ] || { echo "$name: the option table is empty"; exit 1; }

same "--help" "$table" "$("$program" --help | spellings)"

# The synopsis, and the heading line after each .TP of MODES and OPTIONS.
page_options=$(awk '
  /^\.SH/ { section = $0; sub(/^\.SH */, "", section); gsub(/"/, "", section); next }
  section == "SYNOPSIS" { print; next }
  section == "MODES" || section == "OPTIONS" { if (heading) print; heading = ($0 ~ /^\.TP/) }
' "$page" | sed 's/\\-/-/g; s/\\f[BIRP]//g' | spellings)
same "the manual page's synopsis and option headings" "$table" "$page_options"

# shellcheck source=/dev/null
source "$completion" || { echo "$name: completion not sourced"; exit 1; }
function=$(complete -p "$name" | sed -nE 's/.* -F ([^ ]+) .*/\1/p')
[ -n "$function" ] || { echo "$name: no completion"; exit 1; }
COMP_WORDS=("$name" -)
COMP_CWORD=1
COMPREPLY=()
"$function" "$name" - "$name"
same "the completion after '-'" "$table" "$(printf '%s\n' "${COMPREPLY[@]}" | grep -vxF -- '--' | sort -u)"
exit $status
