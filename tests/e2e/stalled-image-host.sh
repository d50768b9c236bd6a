#!/usr/bin/env bash
# An image host that takes every logo request and never answers must not freeze the window: after an
# update and a double click the detail texts are drawn, a key press is handled, another double click
# asks for the next logo at once, and Esc ends the program within two seconds with exit code 0.
# The real program runs under Xvfb and is used from outside. Usage: stalled-image-host.sh BIN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
source "$(dirname "$0")/e2e-common.sh"
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Window areas (client coordinates): the detail panel 分组框2 and the match list.
pixels() { "$bin/kickvane_window_tool" pixels "$window" "$@"; }
panel() { pixels 906 3 320 649; }
list() { pixels 3 20 899 400; }
differs() { [ "$("$1")" != "$2" ]; }

wait_for 10 port_free || fail "port 8686 is taken"

# The data server's answers as files; every /Image/ request is held open until the server is killed.
"$bin/kickvane-feed" demo --out "$work/feed" --matches 5 --seed 3 >/dev/null
"$bin/kickvane-feed" publish --payload "$work/feed/payload.txt" --out "$work/site" >/dev/null
python3 "$(dirname "$0")/stalling-image-host.py" "$work/site" "$work/requests.log" 2>"$work/stall.err" &
server=$!
wait_for 10 port_open || fail "image host did not start"

cp "$bin/kickvane" "$work/" # its own folder, where it writes gzip.dll
"$work/kickvane" >"$work/program.log" 2>&1 &
program=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name 'Kickvane' | head -n 1)
[ -n "$window" ] || fail "no window"
sleep 0.5

# 更新数据, then the rows.
xdotool mousemove --window "$window" 35 580 click 1
wait_for 20 at_least "GET /LIST=" "$work/requests.log" 1 || fail "the update did not fetch the payload"
sleep 1.5

# Double-click the first row: its home logo is asked for and never comes.
before=$(panel)
xdotool mousemove --window "$window" 120 50 click --repeat 2 --delay 60 1
wait_for 10 at_least "GET /Image/" "$work/requests.log" 1 || fail "no logo request after the double click"
wait_for 2 differs panel "$before" || fail "the detail texts were not drawn while the logo was held"
echo "ok: the detail texts are drawn while the home logo is held"

# A key press: Down moves the selection in the list.
sleep 0.6 # past the double-click interval
xdotool mousemove --window "$window" 120 50 click 1
xdotool windowfocus --sync "$window"
sleep 0.3
before=$(list)
xdotool key Down
wait_for 2 differs list "$before" || fail "the Down key was not handled"
echo "ok: a key press is handled"

# Another row's double click gives up the held request and asks for that row's home logo.
sleep 0.6
xdotool mousemove --window "$window" 120 70 click --repeat 2 --delay 60 1
wait_for 2 at_least "GET /Image/" "$work/requests.log" 2 || fail "no logo request for the second double click"
echo "ok: a second double click asks for its logo at once"

# Esc ends the program.
xdotool windowfocus --sync "$window"
start=$(now_ms)
xdotool key Escape
wait_for 2 gone "$program" || fail "still running two seconds after Esc"
elapsed=$(($(now_ms) - start))
status=0
wait "$program" || status=$?
program=
[ "$status" -eq 0 ] || fail "exit code $status"
echo "ok: Esc ended the program in $elapsed ms with exit code 0"
