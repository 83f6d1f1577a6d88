# Shared by scripts/run, scripts/test and scripts/bench-memcopy: packages, builds and
# the private Wine prefixes. Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build"
WIN_BUILD="$BUILD/win"

# clang and its run-time libraries (libFuzzer) build the fuzz targets of scripts/fuzz.
PACKAGES="cmake make g++ python3 googletest libgtest-dev nlohmann-json3-dev \
g++-mingw-w64-x86-64 mingw-w64-tools wine wine64 xvfb xdotool imagemagick x11-utils \
fonts-liberation fonts-wine mbw clang-tidy clang-format clang libclang-rt-14-dev ninja-build \
locales"

# New build folders use Ninja (a folder configured before keeps its generator): it
# schedules the compilers better than make, and clang-tidy's result cache reads its
# record of the files each source read.
export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"

export WINEDEBUG="${QV_WINEDEBUG:--all}"
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=;mshtml="

log() { printf '==> %s\n' "$*" >&2; }

ensure_packages() {
    local missing=()
    local p
    for p in $PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    log "installing ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

jobs_count() { nproc 2>/dev/null || echo 2; }

# The Windows build (the preset "win", CMakePresets.json), configured; and built.
configure_windows() { (cd "$ROOT" && cmake --preset win >/dev/null); }
build_windows() { configure_windows && cmake --build "$WIN_BUILD" -j "$(jobs_count)"; }

# build_host_tool OUTPUT SOURCE [cc options...]: builds a helper of the tests from
# tests/tools with the host's compiler when its source is newer. Tests that start side
# by side may build it at once: each writes a file of its own and renames it.
build_host_tool() {
    local output="$1" source="$2"
    shift 2
    [ -f "$output" ] && [ "$output" -nt "$source" ] && return 0
    mkdir -p "$(dirname "$output")"
    local temporary="$output.$$.tmp"
    cc -O2 -Wall -Wextra -Werror -o "$temporary" "$source" "$@" 2>/dev/null &&
        mv -f "$temporary" "$output" || { rm -f "$temporary"; return 1; }
}

# The large-page preload of the tests' processes (tests/tools/large_pages.c). Nothing
# depends on it but the tests' speed: a failed build leaves it out.
LARGE_PAGES="$BUILD/large-pages/libqv_large_pages.so"
build_large_pages() {
    build_host_tool "$LARGE_PAGES" "$ROOT/tests/tools/large_pages.c" -shared -fPIC -ldl ||
        log "the large-page preload did not build: the tests run without it"
    return 0
}

# with_large_pages COMMAND...: runs the command (a build, clang-tidy; not a sanitizer
# build's tests) with large pages for its large mappings and its heap (glibc's own
# advice, for what the preload does not see).
with_large_pages() {
    if [ -f "$LARGE_PAGES" ]; then
        LD_PRELOAD="$LARGE_PAGES${LD_PRELOAD:+:$LD_PRELOAD}" \
            GLIBC_TUNABLES="glibc.malloc.hugetlb=1${GLIBC_TUNABLES:+:$GLIBC_TUNABLES}" "$@"
    else
        "$@"
    fi
}

# The Windows path of a file or folder of this machine, as Wine's drive Z: (the root
# folder) names it; like "winepath -w" but without starting a Wine program.
windows_path() {
    local path
    path=$(realpath -m "$1")
    printf 'Z:%s\n' "${path//\//\\}"
}

# $1: prefix folder, $2: graphics driver ("null" for headless tests, "" for X11), $3
# (optional): a ready prefix made with the same driver, copied instead of making a new
# one (a copy takes a second, making one ten; a prefix names no path of its own).
setup_prefix() {
    local prefix="$1" graphics="$2" template="${3:-}"
    export WINEPREFIX="$prefix"
    if [ ! -f "$prefix/.quervalis-ready" ] && [ -n "$template" ] &&
        [ -f "$template/.quervalis-ready" ]; then
        log "copying Wine prefix $template to $prefix"
        rm -rf "$prefix"
        # Not the server's lock of the running prefix.
        cp -a "$template" "$prefix" && rm -f "$prefix/wineserver" || rm -rf "$prefix"
    fi
    if [ ! -f "$prefix/.quervalis-ready" ]; then
        log "creating Wine prefix $prefix"
        rm -rf "$prefix"
        mkdir -p "$prefix"
        wine wineboot -i </dev/null >/dev/null 2>&1
        wine winecfg -v win10 </dev/null >/dev/null 2>&1
        local reg="$prefix/quervalis-setup.reg"
        {
            printf 'REGEDIT4\n\n'
            printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\n"Consolas"="Liberation Mono"\n\n'
            # Without a window manager Wine draws the Windows frame and caption itself.
            printf '[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n"Managed"="N"\n"Decorated"="N"\n\n'
            if [ -n "$graphics" ]; then
                printf '[HKEY_CURRENT_USER\\Software\\Wine\\Drivers]\n"Graphics"="%s"\n\n' "$graphics"
            fi
        } >"$reg"
        wine regedit /S "$(windows_path "$reg")" </dev/null >/dev/null 2>&1
        # Let the server end by itself, so that it writes the registry out.
        wineserver -w </dev/null >/dev/null 2>&1
        touch "$prefix/.quervalis-ready"
    fi
    # Wine's own fonts (Marlett draws the caption buttons).
    mkdir -p "$prefix/drive_c/windows/Fonts"
    rm -f "$prefix/drive_c/windows/Fonts/*.ttf"
    local font
    for font in /usr/share/wine/fonts/*.ttf; do
        [ -e "$font" ] && ln -sf "$font" "$prefix/drive_c/windows/Fonts/"
    done
    return 0
}

# The Wine tests time frames: the thread that counts a camera's frames must wake within
# a frame's time, and so must the simulated library's thread that delivers them, or
# frame signals merge and a rate reads low. Beside other work at normal priority (two
# busy loops, another build) that cost a 120 fps stream up to a fifth of its rate and a
# 1000 fps stream a third; ten nice steps up, 2 % at most (docs/performance.md,
# "Frame-rate accuracy"). Called in the subshell that runs the Wine tests, before the
# prefix's server starts, so that the server and every test inherit it. Raising a
# priority needs root (or a nice limit that allows it); without it the tests run at
# normal priority.
#
# Besides, the scheduler is asked for a slice of 0.1 ms for them (tests/tools/wake_first.c
# says why): beside busy work at normal priority, a woken frame thread then takes a core
# at once rather than after the busy thread's slice, which at 1000 fps is longer than a
# frame. Without the helper (no host compiler) only the nice value is raised.
WAKE_FIRST="$BUILD/host-tools/wake_first"
raise_wine_test_priority() {
    if build_host_tool "$WAKE_FIRST" "$ROOT/tests/tools/wake_first.c" &&
        "$WAKE_FIRST" -10 100 "$BASHPID" 2>/dev/null; then
        return 0
    fi
    renice -n -10 -p "$BASHPID" >/dev/null 2>&1 ||
        log "the Wine tests run at normal priority (raising it was refused)"
}

# Keeps one resident wineserver for the prefix in WINEPREFIX, with the prefix's services
# (wineboot starts them). Every script calls this before its first other wine command:
# the first wine of a prefix whose server is not running starts the server and the
# services, and they keep the standard streams they were started with. Started from
# inside a command substitution they would hold its pipe open for ever and the script
# would hang; started from ctest or CI they would hold those pipes. So they are started
# here, with all three streams detached.
start_wineserver() {
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wine wineboot -i </dev/null >/dev/null 2>&1 || true
}

# Keeps the desktop of the prefix in WINEPREFIX up until the server stops, for headless
# tests (null display driver; under X11 it would show a window). The first process of a
# session that makes a window starts explorer.exe, which manages the desktop, and that
# explorer.exe keeps the process's standard streams: when a test under ctest starts it,
# ctest waits for the test's output pipe until the desktop closes, which it does only
# a second after the last window process has ended; with tests that make windows back
# to back that was the test's whole time-out (it had passed long before). A window-owning
# process started here with detached streams starts explorer.exe once, detached, and
# keeps the desktop open; no test pays for starting it. wineserver -k ends both.
hold_desktop() {
    prefix_process_running notepad.exe && return 0
    (wine notepad.exe </dev/null >/dev/null 2>&1 &)
    local i
    for i in $(seq 1 300); do
        prefix_process_running notepad.exe && prefix_process_running explorer.exe && return 0
        sleep 0.1
    done
    log "the desktop of $WINEPREFIX did not start"
    return 0
}

# The Linux pids of the Windows programs of this name in the prefix in WINEPREFIX. Wine
# gives a program's process the program's name (at most 15 characters here); the
# command line would also match the launcher of "wine notepad.exe", which then becomes
# "start.exe /exec" for a moment before the program's own process starts, so that a
# desktop taken as started by its launcher was not running when it was looked for.
prefix_process_pids() { pgrep -x "$1" 2>/dev/null | in_prefix; }

# Of the pids on standard input, those of processes of the prefix in WINEPREFIX.
in_prefix() {
    local pid
    while read -r pid; do
        tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qx "WINEPREFIX=$WINEPREFIX" &&
            echo "$pid"
    done
    return 0
}

prefix_process_running() { [ -n "$(prefix_process_pids "$1")" ]; }

# The pid of the server of the prefix in WINEPREFIX, nothing when none runs: a wineserver
# works in a folder named after the prefix folder's device and inode numbers (where that
# folder lies differs between Wine builds, so it is found through the process).
wineserver_pid() {
    local ids
    ids=$(stat -c '%d %i' "$WINEPREFIX" 2>/dev/null) || return 0
    local want pid
    want=$(printf 'server-%x-%x' ${ids})
    for pid in $(pgrep -x 'wineserver|wineserver64' 2>/dev/null); do
        if [ "$(basename "$(readlink "/proc/$pid/cwd" 2>/dev/null)")" = "$want" ]; then
            echo "$pid"
            return 0
        fi
    done
}

wineserver_running() { [ -n "$(wineserver_pid)" ]; }

# The labs' code pages. Wine takes the ANSI code page from the Unix locale of its
# processes and of their server (ja_JP gives 932, zh_CN 936), so a test under a code page
# runs under that locale, in a prefix of its own whose server was started under it.
# The locales are made from Debian's locale sources (the package locales) into
# build/locales, which LOCPATH names: no root needed, nothing of the system changed.
LOCALES="$BUILD/locales"
make_locale() {
    local made="$LOCALES/$1.UTF-8/LC_CTYPE"
    [ -f "$made" ] && return 0
    mkdir -p "$LOCALES"
    (
        flock -w 60 9 || exit 1
        [ -f "$made" ] || localedef -i "$1" -f UTF-8 "$LOCALES/$1.UTF-8" >/dev/null 2>&1
        [ -f "$made" ]
    ) 9>"$LOCALES/.lock"
}

# use_locale LOCALE (ja_JP, zh_CN): the Wine commands from here on run under that locale,
# in the prefix build/wine-test-LOCALE, made fresh rather than copied from build/wine-test.
TEST_WINE_TEMPLATE="$BUILD/wine-test"
use_locale() {
    make_locale "$1" || { log "cannot make the locale $1.UTF-8 in $LOCALES"; return 1; }
    # bash itself cannot load a locale from LOCPATH set in the same shell: quiet.
    { export LOCPATH="$LOCALES" LC_ALL="$1.UTF-8" WINEPREFIX="$BUILD/wine-test-$1"; } 2>/dev/null
    TEST_WINE_TEMPLATE=""
}

# ctest's Wine: the prefix in WINEPREFIX made, headless (a copy of build/wine-test when
# that one is ready), and its server running. Tests start side by side: one caller at a
# time makes them. A server started here is recorded in the prefix, so that the
# fixture's cleanup (test_wine_stop) stops it and no other. Its messages go to
# standard error.
#   test_wine_ready          for a program run through cmake/wine-run.sh
#   test_wine_ready fixture  the setup of the ctest fixture "wine": the desktop held too
#                            (hold_desktop), and recorded when it started it
TEST_WINE_RECORD=".quervalis-test-fixture"
test_wine_ready() {
    local fixture="${1:-}"
    if [ -z "$fixture" ] && wineserver_running; then
        return 0
    fi
    mkdir -p "$(dirname "$WINEPREFIX")"
    # The lock is fd 9 of this subshell alone: the server and the programs it starts
    # would hold it for ever.
    (
        flock -w 60 9 || { log "$WINEPREFIX.lock: still held after 60 s"; exit 1; }
        local record="$WINEPREFIX/$TEST_WINE_RECORD"
        if ! wineserver_running; then
            setup_prefix "$WINEPREFIX" null "$TEST_WINE_TEMPLATE" >&2 9>&-
            start_wineserver 9>&-
            # A server that was ending as this one started takes it along: once more.
            wineserver_running || { wineserver -w 9>&- </dev/null >/dev/null 2>&1; start_wineserver 9>&-; }
            echo server >"$record"
        fi
        [ -n "$fixture" ] || exit 0
        if ! prefix_process_running notepad.exe && [ ! -f "$record" ]; then
            echo desktop >"$record"
        fi
        hold_desktop 9>&-
    ) 9>"$WINEPREFIX.lock"
}

# The cleanup of the fixture "wine": stops what its setup started (the server, or the
# desktop of a server that ran already); nothing else.
test_wine_stop() {
    local record="$WINEPREFIX/$TEST_WINE_RECORD"
    [ -f "$record" ] || return 0
    case "$(cat "$record")" in
    server) stop_wineserver ;;
    desktop) stop_desktop ;;
    esac
    rm -f "$record"
    return 0
}

# Ends the desktop that hold_desktop holds in the prefix in WINEPREFIX and waits until it
# has ended (a Wine process ends through its server, which takes its time on a busy
# machine), at most 60 s.
stop_desktop() {
    local pids i
    pids=$(prefix_process_pids notepad.exe)
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086
    kill $pids 2>/dev/null
    for i in $(seq 1 600); do
        prefix_process_running notepad.exe || return 0
        sleep 0.1
    done
    log "the desktop of $WINEPREFIX still runs 60 s after it was ended"
    return 1
}

# For the benchmark scripts: the prefix in WINEPREFIX when one is set, otherwise a private
# one in build/wine-bench; either way its server runs, started detached. Sets
# OWN_SERVER=1 when this script started the server and so stops it at the end
# (stop_own_wineserver); a server that already ran is left running.
use_bench_prefix() {
    OWN_SERVER=""
    if [ -z "${WINEPREFIX:-}" ]; then
        setup_prefix "$BUILD/wine-bench" null
    fi
    if ! wineserver_running; then
        OWN_SERVER=1
    fi
    start_wineserver
}

stop_own_wineserver() {
    [ -z "${OWN_SERVER:-}" ] || stop_wineserver
}

# Stops the server of the prefix in WINEPREFIX and waits until it has ended: a server
# started while the old one still ends would end with it.
stop_wineserver() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -w </dev/null >/dev/null 2>&1 || true
}
