#!/usr/bin/env bash
# Runs a Windows program under Wine for ctest: the emulator of the Windows build (its
# tests, and the listing of its test programs' tests). The prefix comes from the
# environment; without one, the build's own test prefix, build/wine-test. The prefix
# is made and its server started when they are not there (test_wine_ready in
# scripts/common.sh), so that any one test runs from a fresh build with nothing
# prepared. The ctest fixture "wine" keeps the server and the desktop up while the
# tests run and stops what was started for them; after a program run alone,
# "wine-run.sh --cleanup" stops the server started for it.
#   wine-run.sh PROGRAM ARGUMENTS...   runs the program
#   wine-run.sh --setup | --cleanup    the fixture's two ends
#   wine-run.sh --locale LOCALE ...    the same under a Unix locale (ja_JP: code page 932,
#                                      zh_CN: 936), in that locale's own prefix
#                                      build/wine-test-LOCALE (use_locale)
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/scripts/common.sh"
if [ "${1:-}" = --locale ]; then
    use_locale "$2" || exit 1
    shift 2
fi
: "${WINEPREFIX:=$BUILD/wine-test}"
export WINEPREFIX
# The tests time frames: the threads that deliver and count them run ten nice steps
# above normal where that is allowed, and so does the server started for them
# (raise_wine_test_priority in scripts/common.sh says why).
raise_wine_test_priority 2>/dev/null
case "${1:-}" in
--setup)
    test_wine_ready fixture
    exit
    ;;
--cleanup)
    test_wine_stop
    exit
    ;;
esac
test_wine_ready
# Large pages for the programs' large buffers, where the preload was built
# (build_large_pages): their first touch then costs a small part of its time on the
# virtual machines the tests run on.
if [ -f "$LARGE_PAGES" ]; then
    case ":${LD_PRELOAD:-}:" in
    *":$LARGE_PAGES:"*) ;;
    *) export LD_PRELOAD="$LARGE_PAGES${LD_PRELOAD:+:$LD_PRELOAD}" ;;
    esac
fi
exec wine "$@"
