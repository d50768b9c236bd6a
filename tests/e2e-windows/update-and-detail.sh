#!/usr/bin/env bash
# The Windows program under Wine against the feed tool serving the demo feed: 更新数据 brings the rows
# and the caption notice, a double click on a row shows both team logos, Esc ends the program with
# exit code 0. Usage: update-and-detail.sh LINUX_BIN_DIR WINDOWS_BIN_DIR
set -euo pipefail
linux_bin=$(cd "$1" && pwd)
windows_bin=$(cd "$2" && pwd)
source "$(dirname "$0")/windows-common.sh"

serve_demo_feed 40

# A folder of its own, where the program writes gzip.dll next to itself.
mkdir "$work/app"
cp "$windows_bin/kickvane.exe" "$work/app/"
start_program "$work/app/kickvane.exe"
wait_for 10 test -s "$work/app/gzip.dll" || fail "gzip.dll was not written next to the program"
cmp -s "$work/app/gzip.dll" "$windows_bin/gzip.dll" || fail "the gzip.dll written differs from the built one"
echo "ok: gzip.dll written next to the program"

notice=$(sed -n 's/.*DATA4\(.*\)DATA4.*/\1/p' "$work/feed/payload.txt" | head -n 1 | iconv -f GBK -t UTF-8)
blank=$(list)
click_at 35 580
wait_for 20 title_has "→→→" || fail "no caption notice after the update (title: $(title))"
[ -z "$notice" ] || title_has "$notice" || fail "the caption does not show the feed's notice (title: $(title))"
differs list "$blank" || fail "the match list is still empty"
echo "ok: the rows and the caption notice arrived"

home=$(home_logo)
away=$(away_logo)
click_at 120 50 2
wait_for 10 differs home_logo "$home" || fail "the home logo did not appear"
wait_for 10 differs away_logo "$away" || fail "the away logo did not appear"
echo "ok: a double click shows both team logos"

end_with_escape 5
