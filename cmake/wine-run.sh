#!/bin/sh
# Runs a Windows program under Wine for ctest. The prefix comes from the
# environment (scripts/test sets it); without one, the build's own test prefix.
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:=$here/../build/wine-test}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winedbg.exe=d;mscoree=;mshtml=}"
exec wine "$@"
