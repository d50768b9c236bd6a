#!/usr/bin/env bash
# Closing the window while an update runs ends the program at once with exit code 0: once while the
# worker polls for a payload that never comes, once while it waits on the "already current" message.
# The real program runs under Xvfb and is clicked from outside. Usage: close-during-update.sh BIN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
source "$(dirname "$0")/e2e-common.sh"

start_program() {
    cp "$bin/kickvane" "$work/" # its own folder, where it writes gzip.dll
    "$work/kickvane" >"$work/program.log" 2>&1 &
    program=$!
    window=$(timeout 30 xdotool search --sync --onlyvisible --name 'Kickvane' | head -n 1)
    [ -n "$window" ] || fail "no window"
    sleep 0.5
}
click_update() { xdotool mousemove --window "$window" 35 580 click 1; }

# Closes the window and expects the program to end within two seconds with exit code 0.
close_and_expect_clean_exit() {
    local what=$1
    local start=$SECONDS
    "$bin/kickvane_window_tool" close "$window"
    wait_for 2 gone "$program" || fail "$what: still running two seconds after the window was closed"
    local status=0
    wait "$program" || status=$?
    program=
    [ "$status" -eq 0 ] || fail "$what: exit code $status"
    echo "ok: $what (ended within $((SECONDS - start)) s, exit code 0)"
}

stop_server() {
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
    wait_for 10 port_free || fail "port 8686 still taken"
}

wait_for 10 port_free || fail "port 8686 is taken"

# 1. A token in uppercase never matches a body's digest: the worker polls /LIST= for ever.
mkdir -p "$work/static"
printf '0123456789ABCDEF0123456789ABCDEF' >"$work/static/MAX"
python3 -m http.server 8686 --bind 127.0.0.1 --directory "$work/static" >"$work/static.log" 2>&1 &
server=$!
wait_for 10 port_open || fail "static server did not start"
start_program
click_update
wait_for 20 at_least "GET /LIST=" "$work/static.log" 2 || fail "the worker did not poll the payload"
close_and_expect_clean_exit "closed during the payload poll"
stop_server

# 2. The same token twice: the second update waits on the message box.
"$bin/kickvane-feed" demo --out "$work/feed" --matches 5 --seed 3 >/dev/null
"$bin/kickvane-feed" serve --payload "$work/feed/payload.txt" --logos "$work/feed/logos" --port 8686 \
    >"$work/serve.log" 2>&1 &
server=$!
wait_for 10 port_open || fail "feed server did not start"
start_program
click_update
wait_for 20 at_least "GET /LIST=" "$work/serve.log" 1 || fail "the first update did not fetch the payload"
sleep 1.5 # the rows, the caption and the button again
click_update
wait_for 20 xdotool search --onlyvisible --name '信息：' >/dev/null || fail "no message for the same token"
close_and_expect_clean_exit "closed while the message box was open"
stop_server
