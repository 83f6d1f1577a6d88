#!/bin/sh
# Runs a Windows program under Wine for ctest. The prefix comes from the
# environment (scripts/test sets it); without one, the build's own test prefix.
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:=$here/../build/wine-test}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winedbg.exe=d;mscoree=;mshtml=}"
# Large pages for the programs' large buffers, where scripts/test built the preload
# (tests/tools/large_pages.c): their first touch then costs a small part of its time on
# the virtual machines the tests run on.
large_pages="$here/../build/large-pages/libqv_large_pages.so"
if [ -f "$large_pages" ]; then
    case ":${LD_PRELOAD:-}:" in
    *":$large_pages:"*) ;;
    *) export LD_PRELOAD="$large_pages${LD_PRELOAD:+:$LD_PRELOAD}" ;;
    esac
fi
exec wine "$@"
