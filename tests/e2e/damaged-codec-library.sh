#!/usr/bin/env bash
# A damaged gzip.dll next to the program, in a folder of Chinese name: when the library is first needed
# (at the latest on the double click) the error box 错误： comes, standard error carries the same
# Chinese message naming the file, and closing the box ends the program with exit code 1.
# Usage: damaged-codec-library.sh BIN_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
source "$(dirname "$0")/e2e-common.sh"

wait_for 10 port_free || fail "port 8686 is taken"
"$bin/kickvane-feed" demo --out "$work/feed" --matches 5 --seed 3 >/dev/null
"$bin/kickvane-feed" serve --payload "$work/feed/payload.txt" --logos "$work/feed/logos" --port 8686 \
    >"$work/serve.log" 2>&1 &
server=$!
wait_for 10 port_open || fail "feed server did not start"

app="$work/张三/足球 统计"
mkdir -p "$app"
cp "$bin/kickvane" "$app/"
: >"$app/gzip.dll" # an entry of that name is never replaced
"$app/kickvane" >"$work/program.log" 2>&1 &
program=$!

find_box() {
    box=$(xdotool search --onlyvisible --name '错误：' 2>/dev/null | head -n 1) || true
    [ -n "$box" ]
}
find_window() {
    window=$(xdotool search --onlyvisible --name 'Kickvane' 2>/dev/null | head -n 1) || true
    [ -n "$window" ]
}
title_has() { case "$(xdotool getwindowname "$window" 2>/dev/null)" in *"$1"*) return 0 ;; *) return 1 ;; esac; }

wait_for 30 eval 'find_box || find_window' || fail "neither the window nor the error box came"
if ! find_box; then
    sleep 0.5
    xdotool mousemove --window "$window" 35 580 click 1
    wait_for 20 title_has "→→→" || fail "no caption notice after the update"
    xdotool mousemove --window "$window" 120 50 click --repeat 2 --delay 60 1
    wait_for 10 find_box || fail "no error box after a double click with a damaged gzip.dll"
fi
wait_for 5 grep -q "无法加载编解码库 gzip.dll" "$work/program.log" || fail "standard error has no message"
grep -qF "无法加载 $app/gzip.dll：" "$work/program.log" || fail "the message does not name the file"
grep -q "请删除它" "$work/program.log" || fail "the message does not say what to do"
echo "ok: the error box came, and standard error names $app/gzip.dll"

"$bin/kickvane_window_tool" close "$box"
wait_for 5 gone "$program" || fail "still running after the error box was closed"
status=0
wait "$program" || status=$?
program=
[ "$status" -eq 1 ] || fail "exit code $status after the error box, not 1"
echo "ok: closing the error box ended the program with exit code 1"
