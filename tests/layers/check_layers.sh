#!/bin/bash
# The layers as the includes show them: each component includes its own
# headers, and the public headers of the components below it, never a
# private header of another, never a path that climbs out with "..".
#   base -> nusk -> encoder | splitter | joiner -> programs
# Usage: check_layers.sh SOURCE_ROOT
set -u
root=${1:?usage: check_layers.sh SOURCE_ROOT}
cd "$root" || exit 2

components="base nusk encoder splitter joiner programs"
# Who may include whom: the component itself and those below it.
allowed() {
  case $1 in
    base) echo "base" ;;
    nusk) echo "base nusk" ;;
    encoder) echo "base nusk encoder" ;;
    splitter) echo "base nusk splitter" ;;
    joiner) echo "base nusk joiner" ;;
    programs) echo "base nusk encoder splitter joiner programs" ;;
  esac
}

failures=0
fail() {
  echo "$1: #include \"$2\": $3"
  failures=$((failures + 1))
}

for component in $components; do
  may=" $(allowed "$component") "
  while IFS= read -r file; do
    while IFS= read -r name; do
      case $name in
        *..*) fail "$file" "$name" "climbs out of its folder with '..'"; continue ;;
        tolvex32.h | nusk32.h) continue ;;  # the exported interfaces, include/
      esac
      if [[ $name != */* ]]; then
        # A bare name: a header of the component's own.
        [ -n "$(find "$component" -name "$name" -print -quit)" ] ||
          fail "$file" "$name" "is no header of $component"
        continue
      fi
      folder=${name%%/*}
      rest=${name#*/}
      if [[ " $components " != *" $folder "* ]]; then
        fail "$file" "$name" "names no component"
      elif [[ $may != *" $folder "* ]]; then
        fail "$file" "$name" "$component may not depend on $folder"
      elif [ -z "$(find "$folder" -path "*/include/$folder/$rest" -print -quit)" ]; then
        fail "$file" "$name" "is no public header of $folder (only $folder/include is exported)"
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  done < <(find "$component" -name '*.cpp' -o -name '*.h' | sort)
done

if [ "$failures" -ne 0 ]; then
  echo "$failures include(s) break the layers"
  exit 1
fi
echo "every include keeps to the layers"
