#!/usr/bin/env bash
# The Windows program under Wine with an image host that takes every logo request and never answers:
# after an update and a double click the detail texts are drawn and a key press is handled, and Esc
# still ends the program at once with exit code 0. Usage: stalled-image-host.sh LINUX_BIN_DIR WINDOWS_BIN_DIR
set -euo pipefail
linux_bin=$(cd "$1" && pwd)
windows_bin=$(cd "$2" && pwd)
source "$(dirname "$0")/windows-common.sh"
panel() { pixels 906 3 320 649; }

wait_for 10 port_free || fail "port 8686 is taken"
"$linux_bin/kickvane-feed" demo --out "$work/feed" --matches 5 --seed 3 >/dev/null
"$linux_bin/kickvane-feed" publish --payload "$work/feed/payload.txt" --out "$work/site" >/dev/null
python3 "$(dirname "$0")/../e2e/stalling-image-host.py" "$work/site" "$work/requests.log" 2>"$work/stall.err" &
server=$!
wait_for 10 port_open || fail "image host did not start"

mkdir "$work/app"
cp "$windows_bin/kickvane.exe" "$windows_bin/gzip.dll" "$work/app/"
start_program "$work/app/kickvane.exe"

click_at 35 580
wait_for 20 at_least "GET /LIST=" "$work/requests.log" 1 || fail "the update did not fetch the payload"
wait_for 20 title_has "→→→" || fail "no caption notice after the update"

before=$(panel)
click_at 120 50 2
wait_for 10 at_least "GET /Image/" "$work/requests.log" 1 || fail "no logo request after the double click"
wait_for 3 differs panel "$before" || fail "the detail texts were not drawn while the logo was held"
echo "ok: the detail texts are drawn while the home logo is held"

sleep 0.6 # past the double-click interval
click_at 120 50
before=$(list)
key Down
wait_for 3 differs list "$before" || fail "the Down key was not handled"
echo "ok: a key press is handled"

end_with_escape 3
