#!/bin/sh
# wine_prefix.sh PREFIX WINE64: makes (or brings up to date) the wine prefix
# that the Windows tests run in, and waits until wine has finished with it.
# Without a display and without Mono or Gecko: the tests run console programs.
set -eu
export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
"$2" wineboot --init
"$(dirname "$2")/wineserver" --wait
