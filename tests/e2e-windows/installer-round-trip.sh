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

serve_demo_feed 40
start_program "$folder/kickvane.exe"
click_at 35 580
wait_for 20 title_has "→→→" || fail "the installed program shows no caption notice after the update"
end_with_escape 5
echo "ok: the installed program updates from the demo feed"

timeout 120 "$wine_run" "$folder/uninstall.exe" /S || fail "the uninstaller failed"
timeout 60 wineserver -w
[ ! -e "$folder" ] || fail "the program folder is still there: $(ls -A "$folder")"
[ ! -e "$shortcut" ] || fail "the Start menu entry is still there"
[ -z "$(reg_value DisplayName)" ] || fail "the uninstall entry is still in the registry"
echo "ok: the uninstaller left nothing behind"
