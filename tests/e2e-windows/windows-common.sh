# Shared by the Windows end-to-end scripts: the Linux end-to-end helpers (Xvfb, work folder, waiting),
# the Windows program started under Wine, and its window found on the X display.
# Sourced after `linux_bin` (the Linux build's bin/, for kickvane-feed and the window tool) is set.
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/e2e-common.sh"
wine_run=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/wine-run.sh
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# start_program EXE: runs it under Wine; sets `program` (its process) and `window` (its X window).
start_program() {
    "$wine_run" "$1" >"$work/program.log" 2>&1 &
    program=$!
    window=$(timeout 60 xdotool search --sync --onlyvisible --name 'Kickvane' | head -n 1)
    [ -n "$window" ] || fail "no window"
    # Where the client area starts in the X window: Wine draws the frame itself when no window
    # manager does.
    eval "$(xdotool getwindowgeometry --shell "$window")"
    frame_x=$(((WIDTH - 1229) / 2))
    frame_y=$((HEIGHT - 656 - frame_x))
    sleep 0.5
}

# click_at X Y [COUNT]: clicks at client coordinates.
click_at() {
    xdotool mousemove --window "$window" $(($1 + frame_x)) $(($2 + frame_y)) click --repeat "${3:-1}" --delay 60 1
}
pixels() { "$linux_bin/kickvane_window_tool" pixels "$window" $(($1 + frame_x)) $(($2 + frame_y)) "$3" "$4"; }
title() { xdotool getwindowname "$window" 2>/dev/null || true; }
title_has() { case "$(title)" in *"$1"*) return 0 ;; *) return 1 ;; esac; }
differs() { [ "$("$1")" != "$2" ]; }

# The two logo boxes of the detail panel, and the match list.
home_logo() { pixels 916 23 108 108; }
away_logo() { pixels 1092 23 108 108; }
list() { pixels 3 20 899 400; }

# A Wine prefix of the test's own goes with the work folder, its wineserver first.
cleanup_windows() {
    if [ "${KICKVANE_WINEPREFIX:-}" = "$work/prefix" ]; then
        WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
    fi
    cleanup
}
trap cleanup_windows EXIT
