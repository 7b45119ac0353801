#!/bin/sh
# wine_prefix.sh PREFIX WINE [ARCH]: makes (or brings up to date) the wine
# prefix that the Windows tests run in, with the wine loader WINE (wine64,
# or the 32-bit wine) and WINEARCH=ARCH when given (win32 for a 32-bit
# prefix), and waits until wine has finished with it.  Without a display and
# without Mono or Gecko: the tests run console programs.
set -eu
export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ $# -lt 3 ] || export WINEARCH="$3"
unset DISPLAY
if [ ! -x "$2" ]; then
  echo "wine_prefix.sh: no wine loader at $2 (scripts/setup.sh tests installs wine64 and wine32:i386)"
  exit 1
fi
"$2" wineboot --init
"$(dirname "$2")/wineserver" --wait
