# Shared by the Windows end-to-end scripts: the Linux end-to-end helpers (Xvfb, work folder, waiting),
# the Windows program started under Wine, and its window found on the X display.
# Sourced after `linux_bin` (the Linux build's bin/, for kickvane-feed and the window tool) is set.
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/e2e-common.sh"
wine_run=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/wine-run.sh
# A Wine prefix for these tests alone, whose Wine server starts on this test's display: Wine's
# processes reach the X display through the server they share, so one started for another display
# (the unit suites', running at the same time) would put the window there.
export KICKVANE_WINEPREFIX=${KICKVANE_WINEPREFIX:-${TMPDIR:-/tmp}/kickvane-wine-e2e-$(id -u)}
WINEPREFIX=$KICKVANE_WINEPREFIX wineserver -k 2>/dev/null || true
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Wine takes keyboard focus from a window manager: without one, keys never reach its windows.
openbox >/dev/null 2>&1 &
window_manager=$!

# start_program EXE: runs it under Wine; sets `program` (its process) and `window` (its X window).
start_program() {
    # A new prefix takes Wine up to a few minutes on a busy machine: made first, so that the wait for
    # the window counts the program's start alone.
    if [ ! -f "$KICKVANE_WINEPREFIX/.kickvane-ready" ]; then
        "$wine_run" wineboot >/dev/null 2>&1 || fail "the Wine prefix could not be made"
    fi
    "$wine_run" "$1" >"$work/program.log" 2>&1 &
    program=$!
    wait_for 60 find_window || fail "no window"
    # Wine's X window is the client area; the window manager draws the frame around it.
    xdotool windowactivate --sync "$window" 2>/dev/null || true
    sleep 0.5
}

# Sets `window` to the program's visible window. A search fails as a whole when a window it looks at
# goes away meanwhile (Wine's short-lived helper windows do), so it is asked again.
find_window() {
    window=$(xdotool search --onlyvisible --name 'Kickvane' 2>/dev/null | head -n 1) || true
    [ -n "$window" ]
}

# key NAME: a key press in the program's window.
key() {
    xdotool windowactivate --sync "$window" 2>/dev/null || true
    xdotool key "$1"
}

# click_at X Y [COUNT]: clicks at client coordinates.
click_at() {
    xdotool mousemove --window "$window" --sync "$1" "$2" click --repeat "${3:-1}" --delay 60 1
}
pixels() { "$linux_bin/kickvane_window_tool" pixels "$window" "$@"; }
title() { xdotool getwindowname "$window" 2>/dev/null || true; }
title_has() { case "$(title)" in *"$1"*) return 0 ;; *) return 1 ;; esac; }
differs() { [ "$("$1")" != "$2" ]; }

# serve_demo_feed MATCHES: the feed tool serves a demo feed of that many matches on 127.0.0.1:8686.
serve_demo_feed() {
    wait_for 10 port_free || fail "port 8686 is taken"
    "$linux_bin/kickvane-feed" demo --out "$work/feed" --matches "$1" --seed 5 >/dev/null
    "$linux_bin/kickvane-feed" serve --payload "$work/feed/payload.txt" --logos "$work/feed/logos" \
        >"$work/server.log" 2>&1 &
    server=$!
    wait_for 10 port_open || fail "the feed server did not start"
}

# end_with_escape SECONDS: Esc ends the program within that time, with exit code 0.
end_with_escape() {
    local start elapsed status=0
    start=$(now_ms)
    key Escape
    wait_for "$1" gone "$program" || fail "still running $1 seconds after Esc"
    elapsed=$(($(now_ms) - start))
    wait "$program" || status=$?
    program=
    [ "$status" -eq 0 ] || fail "exit code $status"
    echo "ok: Esc ended the program in $elapsed ms with exit code 0"
}

# The two logo boxes of the detail panel, and the match list.
home_logo() { pixels 916 23 108 108; }
away_logo() { pixels 1092 23 108 108; }
list() { pixels 3 20 899 400; }

# The Wine server goes with the test.
cleanup_windows() {
    WINEPREFIX=$KICKVANE_WINEPREFIX wineserver -k 2>/dev/null || true
    kill "$window_manager" 2>/dev/null || true
    cleanup
}
trap cleanup_windows EXIT
