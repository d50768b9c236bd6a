#!/usr/bin/env bash
# The Windows program under Wine against the feed tool serving the demo feed: 更新数据 brings the rows
# and the caption notice, a double click on a row shows both team logos, Esc ends the program with
# exit code 0. Usage: update-and-detail.sh LINUX_BIN_DIR WINDOWS_BIN_DIR [LOCALE:FOLDER...]
# Each LOCALE:FOLDER runs the program again from FOLDER (a path on Wine's drive C:, with / between
# names) with LANG=LOCALE, which gives Wine its code page: zh_CN.UTF-8 is a Chinese PC's 936. The
# first of them then holds a damaged gzip.dll: the program stops with its error box and exit code 1.
set -euo pipefail
linux_bin=$(cd "$1" && pwd)
windows_bin=$(cd "$2" && pwd)
source "$(dirname "$0")/windows-common.sh"
shift 2

serve_demo_feed 40
notice=$(sed -n 's/.*DATA4\(.*\)DATA4.*/\1/p' "$work/feed/payload.txt" | head -n 1 | iconv -f GBK -t UTF-8)

# update_and_detail FOLDER: the program copied alone into FOLDER, where it writes gzip.dll next to itself.
update_and_detail() {
    local app=$1
    rm -rf "$app" # what an earlier run left in the prefix
    mkdir -p "$app"
    cp "$windows_bin/kickvane.exe" "$app/"
    start_program "$app/kickvane.exe"
    wait_for 10 test -s "$app/gzip.dll" || fail "gzip.dll was not written next to the program"
    cmp -s "$app/gzip.dll" "$windows_bin/gzip.dll" || fail "the gzip.dll written differs from the built one"
    echo "ok: gzip.dll written next to the program"

    local blank home away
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
}

update_and_detail "$work/app"

for run in "$@"; do
    locale=${run%%:*}
    folder=${run#*:}
    echo "LANG=$locale, from C:/$folder"
    # Wine takes its code page from the locale, which has to exist on this machine.
    locale -a 2>/dev/null | grep -qix "${locale/UTF-8/utf-\\?8}" || fail "the locale $locale is missing (scripts/install-deps.sh makes it)"
    LANG=$locale LC_ALL=$locale update_and_detail "$KICKVANE_WINEPREFIX/drive_c/$folder"
done

# The error box: found by its title, closed with Enter.
find_error_box() {
    box=$(xdotool search --onlyvisible --name '错误：' 2>/dev/null | head -n 1) || true
    [ -n "$box" ]
}

# damaged_library FOLDER: an empty gzip.dll, which the program never replaces, stops it with the error
# box when the library is first needed (at the latest on the double click), and Enter ends it with 1.
damaged_library() {
    local app=$1 status=0
    : >"$app/gzip.dll"
    "$wine_run" "$app/kickvane.exe" >"$work/program.log" 2>&1 &
    program=$!
    wait_for 60 eval 'find_error_box || find_window' || fail "neither the window nor the error box came"
    if ! find_error_box; then
        xdotool windowactivate --sync "$window" 2>/dev/null || true
        click_at 35 580
        wait_for 20 title_has "→→→" || fail "no caption notice after the update (title: $(title))"
        click_at 120 50 2
        wait_for 10 find_error_box || fail "no error box after a double click with a damaged gzip.dll"
    fi
    xdotool windowactivate --sync "$box" 2>/dev/null || true
    xdotool key Return
    wait_for 5 gone "$program" || fail "still running after the error box was closed"
    wait "$program" || status=$?
    program=
    [ "$status" -eq 1 ] || fail "exit code $status after the error box, not 1"
    echo "ok: a damaged gzip.dll shows the error box, and the program ends with exit code 1"
}

if [ $# -gt 0 ]; then
    run=$1
    LANG=${run%%:*} LC_ALL=${run%%:*} damaged_library "$KICKVANE_WINEPREFIX/drive_c/${run#*:}"
fi
