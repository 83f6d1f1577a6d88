#!/usr/bin/env bash
# The ctest fixture "wine" (cmake/wine-run.sh --setup, --cleanup) in a prefix of its own:
# the setup starts the server and the desktop once and may run again; the cleanup stops
# what the setup started and nothing else; a program run without the fixture gets a
# server too; no server holds the lock that the callers take one at a time.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/common.sh"
run="$root/cmake/wine-run.sh"
export WINEPREFIX="$BUILD/wine-fixture-test"
failures=0
check() {
    local what="$1"
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what"
        # What ran in the prefix at that moment, for the log.
        echo "  server: $(wineserver_pid)"
        local pid
        for pid in $(pgrep -f . | in_prefix); do
            echo "  $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
        done
        failures=$((failures + 1))
    fi
}
lock_is_free() { flock -n "$WINEPREFIX.lock" true; }
desktop_held() { prefix_process_running notepad.exe; }
trap stop_wineserver EXIT
stop_wineserver

# Nothing running: the setup starts both, twice is once, the cleanup stops the server.
"$run" --setup
server=$(wineserver_pid)
check "the setup starts the server" test -n "$server"
check "the setup holds the desktop" desktop_held
check "the server does not hold the setup's lock" lock_is_free
"$run" --setup
check "a second setup keeps the same server" test "$(wineserver_pid)" = "$server"
check "a second setup keeps one desktop" test "$(prefix_process_pids notepad.exe | wc -l)" -eq 1
"$run" --cleanup
check "the cleanup stops the server the setup started" test -z "$(wineserver_pid)"

# A server started otherwise: the setup adds the desktop, the cleanup ends only that.
start_wineserver
server=$(wineserver_pid)
"$run" --setup
check "the setup holds the desktop of a running server" desktop_held
"$run" --cleanup
check "the cleanup leaves a server it did not start" test "$(wineserver_pid)" = "$server"
check "the cleanup ends the desktop it started" test -z "$(prefix_process_pids notepad.exe)"
stop_wineserver

# A program without the fixture: its server is started, recorded and stopped by a cleanup.
check "a program runs with no server running" "$run" cmd /c exit 0
check "its server runs on" wineserver_running
check "the server does not hold the program's lock" lock_is_free
"$run" --cleanup
check "the cleanup stops the server started for the program" test -z "$(wineserver_pid)"

exit $((failures > 0))
