#!/usr/bin/env bash
# The README's operator commands, as written, in an empty folder with only the tools on the PATH; the
# real program under Xvfb then updates from the feed they serve: its caption ends in the notice the
# commands gave and the server sends it the body. Usage: readme-operator-commands.sh BIN_DIR README
set -euo pipefail
bin=$(cd "$1" && pwd)
readme=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
source "$(dirname "$0")/e2e-common.sh"

# The block between the markers, its indent taken off and continued lines joined. A command that
# ends in "&" runs in the background, as an operator runs it in a terminal of its own; the next one
# waits until it answers on the feed port.
block=$(sed -n '/^<!-- operator-commands/,/^<!-- \/operator-commands -->/p' "$readme" | sed -n 's/^    //p')
[ -n "$block" ] || fail "no operator-commands block in $readme"
script=$(printf '%s\n' "$block" | sed -e ':a' -e '/\\$/N; s/\\\n//; ta')
{
    while IFS= read -r command; do
        printf '%s\n' "$command"
        case $command in
        *'&') printf '%s\n' 'echo $! >"$work/server.pid"' 'wait_for 10 port_open || fail "the served feed does not answer"' ;;
        esac
    done <<<"$script"
} >"$work/block.sh"
printf 'runs:\n%s\n' "$script"

wait_for 10 port_free || fail "port 8686 is taken"
mkdir "$work/operator"
(cd "$work/operator" && PATH="$bin:$PATH" && source "$work/block.sh") >"$work/block.log" 2>&1 &
wait_for 30 test -s "$work/server.pid" && server=$(cat "$work/server.pid")
wait_for 30 grep -q "page-view id" "$work/block.log" || fail "the commands did not end in inspect's rows: $(cat "$work/block.log")"
cat "$work/block.log"
at_least "天津津门虎" "$work/block.log" 1 || fail "inspect did not print the example's first match"
grep -q "notice: 本周赛事已更新" "$work/block.log" || fail "inspect did not print the notice"

cp "$bin/kickvane" "$work/" # its own folder, where it writes gzip.dll
"$work/kickvane" >"$work/program.log" 2>&1 &
program=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name 'Kickvane' | head -n 1)
[ -n "$window" ] || fail "no window"
sleep 0.5
xdotool mousemove --window "$window" 35 580 click 1
caption_has_notice() { xdotool getwindowname "$window" | grep -q '→→→本周赛事已更新$'; }
wait_for 30 caption_has_notice || fail "the caption does not end in the notice: $(xdotool getwindowname "$window")"
at_least "GET /LIST=" "$work/block.log" 2 || fail "the window did not fetch the body"
echo "ok: the README's operator commands serve a feed the window loads ($(xdotool getwindowname "$window"))"
