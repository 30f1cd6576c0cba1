#!/usr/bin/env bash
# Builds the Windows deliverables with the mingw-w64 cross compiler and runs
# every test against them under Wine, quietly and without a display, in a
# Wine prefix inside the build tree (never the user's own).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build=build/windows
jobs=$(nproc)
cmake --preset windows >build-windows.log 2>&1 || { cat build-windows.log; exit 1; }
rm -f build-windows.log
cmake --build --preset windows -j "$jobs"

# The same prefix as the test programs' emulator command uses.
export WINEPREFIX="$root/$build/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko (nothing here needs them, and without them the prefix is
# set up in seconds), and no menu entries in the user's desktop.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"

# Wine's server and background services start before CTest does, with their
# output elsewhere: started from inside a test they would hold CTest's pipes
# open and it would never finish.
wineserver -k >/dev/null 2>&1 </dev/null || true  # one left by an interrupted run
wineserver -p >/dev/null 2>&1 </dev/null
trap 'wineserver -k >/dev/null 2>&1 </dev/null || true' EXIT
wineboot -i >/dev/null 2>&1 </dev/null

ctest --preset windows -j "$jobs"
