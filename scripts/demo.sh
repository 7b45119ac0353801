#!/usr/bin/env bash
# The main job on a built-in example: cut a generated file into text
# volumes with tolvex, show them, restore the file with tolvex-join and
# prove that it came back identical.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
. "$root/scripts/build.sh"
tolvex_build "$root/build/demo" -DCMAKE_BUILD_TYPE=Release -DTOLVEX_TESTS=OFF >/dev/null
bin=$root/build/demo/bin

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# 150000 bytes that are not text: a random head and a repeating tail.
head -c 100000 /dev/urandom >example.bin
printf 'tolvex example line %05d\n' $(seq 1 2000) >>example.bin

echo "\$ tolvex -n example.bin"
"$bin/tolvex" -n example.bin
echo
echo "\$ ls -l example.bin*"
ls -l example.bin*
echo
echo "\$ head -n 6 example.bin.I01"
head -n 6 example.bin.I01
echo "..."
echo
mkdir restored
echo "\$ (cd restored && tolvex-join ../example.bin.I01)"
(cd restored && "$bin/tolvex-join" ../example.bin.I01)
echo
echo "\$ cmp example.bin restored/example.bin"
cmp example.bin restored/example.bin
sha256sum example.bin restored/example.bin
echo "The restored file is identical to the original."
