#!/bin/sh
# check_manual.sh PROGRAM PAGE: the manual page formats without a single
# groff warning, and every option that PROGRAM --help names is in it.
set -u
program=$1 page=$2
status=0

warnings=$(groff -ww -man -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  printf '%s: groff warns:\n%s\n' "$page" "$warnings"
  status=1
fi

# The page as text, unhyphenated and on long lines, so that an option is
# found as one word.
text=$(groff -man -Tascii -P-cbou -rHY=0 -rLL=250n "$page" 2>/dev/null)
[ -n "$text" ] || { echo "$page: groff gave no text"; exit 1; }
options=$("$program" --help | grep -oE '(^|[ ,("])-{1,2}[A-Za-z0-9][A-Za-z0-9-]*' | sed -E 's/^[ ,("]//' | sort -u)
[ -n "$options" ] || { echo "$program --help names no option"; exit 1; }
for option in $options; do
  if ! printf '%s\n' "$text" | grep -qwF -- "$option"; then
    echo "$page: $option (from $program --help) is not described"
    status=1
  fi
done
exit $status
