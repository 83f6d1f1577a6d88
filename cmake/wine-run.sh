#!/bin/sh
# Runs a Windows program under Wine for ctest. The prefix comes from the
# environment (scripts/test sets it); without one, the build's own test prefix.
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:=$here/../build/wine-test}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winedbg.exe=d;mscoree=;mshtml=}"
# Large pages for the programs' large buffers, where scripts/test built the preload
# (tests/tools/wine_large_pages.c): their first touch then costs a small part of its time
# on the virtual machines the tests run on.
: "${QV_WINE_PRELOAD:=$here/../build/wine-preload/libqv_wine_large_pages.so}"
if [ -f "$QV_WINE_PRELOAD" ]; then
    export LD_PRELOAD="$QV_WINE_PRELOAD${LD_PRELOAD:+:$LD_PRELOAD}"
fi
exec wine "$@"
