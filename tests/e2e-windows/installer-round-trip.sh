#!/usr/bin/env bash
# The installer as a Windows user meets it, in a fresh Wine prefix: a silent install puts the program,
# gzip.dll, a Start menu entry and the uninstall entry in place; the installed program runs against the
# demo feed; a silent uninstall leaves neither the folder nor the registry entry behind.
# Usage: installer-round-trip.sh LINUX_BIN_DIR INSTALLER
set -euo pipefail
linux_bin=$(cd "$1" && pwd)
installer=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
source "$(dirname "$0")/windows-common.sh"

export KICKVANE_WINEPREFIX=$work/prefix
export WINEPREFIX=$KICKVANE_WINEPREFIX
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kickvane'
folder="$work/prefix/drive_c/Program Files/Kickvane"
shortcut="$work/prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kickvane.lnk"
reg_value() { "$wine_run" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }
version=$(basename "$installer" .exe)
version=${version#KickvaneSetup-}

timeout 120 "$wine_run" "$installer" /S || fail "the installer failed"
timeout 60 wineserver -w
for file in kickvane.exe gzip.dll uninstall.exe; do
    [ -f "$folder/$file" ] || fail "$file is not installed"
done
[ -f "$shortcut" ] || fail "no Start menu entry"
[ "$(reg_value DisplayVersion)" = "$version" ] || fail "DisplayVersion is '$(reg_value DisplayVersion)'"
[ "$(reg_value Publisher)" = "Kickvane" ] || fail "Publisher is '$(reg_value Publisher)'"
reg_value UninstallString | grep -q 'uninstall.exe' || fail "no UninstallString"
echo "ok: installed under Program Files with a Start menu entry and an uninstall entry"

wait_for 10 port_free || fail "port 8686 is taken"
"$linux_bin/kickvane-feed" demo --out "$work/feed" --matches 40 --seed 5 >/dev/null
"$linux_bin/kickvane-feed" serve --payload "$work/feed/payload.txt" --logos "$work/feed/logos" \
    >"$work/server.log" 2>&1 &
server=$!
wait_for 10 port_open || fail "the feed server did not start"
start_program "$folder/kickvane.exe"
click_at 35 580
wait_for 20 title_has "→→→" || fail "the installed program shows no caption notice after the update"
key Escape
wait_for 5 gone "$program" || fail "the installed program did not end on Esc"
status=0
wait "$program" || status=$?
program=
[ "$status" -eq 0 ] || fail "the installed program ended with exit code $status"
echo "ok: the installed program updates from the demo feed and ends with exit code 0"

timeout 120 "$wine_run" "$folder/uninstall.exe" /S || fail "the uninstaller failed"
timeout 60 wineserver -w
[ ! -e "$folder" ] || fail "the program folder is still there: $(ls -A "$folder")"
[ ! -e "$shortcut" ] || fail "the Start menu entry is still there"
[ -z "$(reg_value DisplayName)" ] || fail "the uninstall entry is still in the registry"
echo "ok: the uninstaller left nothing behind"
