#!/usr/bin/env bash
# The installer as a Windows user meets it, in a fresh Wine prefix:
# - an upgrade over a previous version (made here from the build's installer script, shipping a file
#   this version no longer ships) leaves only this version's files and one uninstall entry, and keeps
#   the desktop shortcut the user had;
# - the installed files are stripped and signed, and the installer and the uninstaller signed;
# - while the installed program runs, a silent install and a silent uninstall fail and change nothing;
# - the installed program runs against the demo feed;
# - a silent uninstall leaves neither the folder, the shortcuts nor the registry entry behind.
# Usage: installer-round-trip.sh LINUX_BIN_DIR INSTALLER MAKENSIS OBJDUMP [TEST_CERTIFICATE]
# (TEST_CERTIFICATE: the throwaway certificate the build signed with; without it the signatures are
# verified against the system's certificate authorities.)
set -euo pipefail
linux_bin=$(cd "$1" && pwd)
installer=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
makensis=$3
objdump=$4
certificate=${5:-}
build=$(dirname "$installer")
source "$(dirname "$0")/windows-common.sh"

export KICKVANE_WINEPREFIX=$work/prefix
export WINEPREFIX=$KICKVANE_WINEPREFIX
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kickvane'
folder="$work/prefix/drive_c/Program Files/Kickvane"
shortcut="$work/prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kickvane.lnk"
desktop_shortcut="$work/prefix/drive_c/users/Public/Desktop/Kickvane.lnk"
reg_value() { "$wine_run" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v name="$1" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }
version=$(basename "$installer" .exe)
version=${version#KickvaneSetup-}
shipped=(kickvane.exe gzip.dll)

# Every uninstall entry named Kickvane, in both registry views of the machine and in the user's hive,
# read from the files the Wine server writes the registry to when it ends.
kickvane_entries() {
    cat "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" | tr -d '\r' | awk '
        /^\[/ { uninstall = index($0, "\\\\CurrentVersion\\\\Uninstall\\\\") > 0 }
        uninstall && $0 == "\"DisplayName\"=\"Kickvane\"" { n++ }
        END { print n + 0 }'
}
# What an install or an uninstall could change: the program folder's files (contents and times), the
# shortcuts and the uninstall entry.
snapshot() {
    (cd "$folder" && find . -type f -printf '%p %s %T@\n' | sort && sha256sum ./*)
    ls -l --time-style=+%s.%N "$shortcut" "$desktop_shortcut" 2>&1
    "$wine_run" reg query "$key" 2>&1 | tr -d '\r'
}
verify_signature() {
    local ca=()
    [ -z "$certificate" ] || ca=(-CAfile "$certificate")
    osslsigncode verify "${ca[@]}" -in "$1" >"$work/verify.log" 2>&1 ||
        fail "the signature of $(basename "$1") does not verify: $(cat "$work/verify.log")"
}

# A previous version from this build's installer script: other bytes in its two programs, and a file
# this version does not ship.
previous=$work/previous
mkdir -p "$previous"
for file in "${shipped[@]}"; do
    cp "$build/bin/$file" "$previous/$file"
    printf 'previous version' >>"$previous/$file"
done
echo "previous version" >"$previous/notes.txt"
sed -e 's|^\( *\)File "${FILES}/gzip.dll"$|&\n\1File "${FILES}/notes.txt"|' \
    -e 's|^\( *\)Delete "$INSTDIR\\gzip.dll"$|&\n\1Delete "$INSTDIR\\notes.txt"|' \
    "$build/kickvane.nsi" >"$previous/kickvane.nsi"
[ "$(grep -c 'notes.txt' "$previous/kickvane.nsi")" -eq 2 ] || fail "the previous version's script was not made"
# zlib: quicker to make than the release's LZMA, and it changes nothing the test looks at.
"$makensis" -V2 -NOCD "-XSetCompressor /FINAL zlib" -DVERSION=0.0.9 "-DOUTFILE=$previous/KickvaneSetup-0.0.9.exe" "-DFILES=$previous" \
    "$previous/kickvane.nsi" >"$work/makensis.log" 2>&1 || fail "makensis: $(cat "$work/makensis.log")"

timeout 120 "$wine_run" "$previous/KickvaneSetup-0.0.9.exe" /S /DESKTOP || fail "the previous version's installer failed"
timeout 60 wineserver -w
for file in "${shipped[@]}" notes.txt; do
    cmp -s "$previous/$file" "$folder/$file" || fail "the previous version's $file is not installed"
done
[ -f "$desktop_shortcut" ] || fail "/DESKTOP made no desktop shortcut"
[ "$(reg_value DisplayVersion)" = "0.0.9" ] || fail "DisplayVersion is '$(reg_value DisplayVersion)'"
echo "ok: the previous version 0.0.9 is installed, with a desktop shortcut"

timeout 120 "$wine_run" "$installer" /S || fail "the installer failed"
timeout 60 wineserver -w
for file in "${shipped[@]}"; do
    cmp -s "$build/bin/$file" "$folder/$file" || fail "$file is not this version's"
done
[ "$(cd "$folder" && ls -A | sort | tr '\n' ' ')" = "gzip.dll kickvane.exe uninstall.exe " ] ||
    fail "the program folder holds: $(ls -A "$folder" | tr "\n" " ")"
[ -f "$shortcut" ] || fail "no Start menu entry"
[ -f "$desktop_shortcut" ] || fail "the upgrade dropped the desktop shortcut"
[ "$(kickvane_entries)" -eq 1 ] || fail "$(kickvane_entries) uninstall entries named Kickvane"
[ "$(reg_value DisplayVersion)" = "$version" ] || fail "DisplayVersion is '$(reg_value DisplayVersion)'"
[ "$(reg_value Publisher)" = "Kickvane" ] || fail "Publisher is '$(reg_value Publisher)'"
reg_value UninstallString | grep -q 'uninstall.exe' || fail "no UninstallString"
echo "ok: the upgrade to $version left only its own files, both shortcuts and one uninstall entry"

for file in "${shipped[@]}"; do
    sections=$("$objdump" -h "$folder/$file" | awk '$2 ~ /^\.debug/ { print $2 }' | tr '\n' ' ')
    [ -z "$sections" ] || fail "$file ships debug sections: $sections"
    "$objdump" -t "$folder/$file" | grep -q '^\[' && fail "$file ships a symbol table"
    verify_signature "$folder/$file"
done
verify_signature "$installer"
verify_signature "$folder/uninstall.exe"
echo "ok: the installed programs carry no debug sections or symbols; they, the installer and the uninstaller are signed"

serve_demo_feed 40
start_program "$folder/kickvane.exe"
before=$(snapshot)
status=0
timeout 120 "$wine_run" "$installer" /S || status=$?
[ "$status" -eq 2 ] || fail "the installer exits with $status while Kickvane runs, not 2 (Kickvane is running)"
[ "$(snapshot)" = "$before" ] || fail "the installer changed things while Kickvane runs: $(diff <(echo "$before") <(snapshot))"
echo "ok: a silent install while Kickvane runs exits with $status and changes nothing"
# Started as usual, an NSIS uninstaller hands over to a copy of itself and ends at once with 0; "_?="
# runs it in place and gives its own exit code. Wine would quote the folder given as an argument, so a
# batch file gives the command line as it is.
printf '@"C:\\Program Files\\Kickvane\\uninstall.exe" /S _?=C:\\Program Files\\Kickvane\r\n@exit /b %%ERRORLEVEL%%\r\n' \
    >"$work/uninstall-in-place.bat"
status=0
timeout 120 "$wine_run" cmd /c "$(winepath -w "$work/uninstall-in-place.bat")" || status=$?
[ "$status" -eq 2 ] || fail "the uninstaller exits with $status while Kickvane runs, not 2 (Kickvane is running)"
timeout 120 "$wine_run" "$folder/uninstall.exe" /S || fail "the uninstaller could not be started"
uninstaller_copy() { pgrep -f 'nsu[A-Z0-9]*\.tmp' >/dev/null; }
wait_for 60 eval '! uninstaller_copy' || fail "the uninstaller's copy did not end"
[ "$(snapshot)" = "$before" ] || fail "the uninstaller changed things while Kickvane runs: $(diff <(echo "$before") <(snapshot))"
echo "ok: a silent uninstall while Kickvane runs exits with $status (in place) and changes nothing"

click_at 35 580
wait_for 20 title_has "→→→" || fail "the installed program shows no caption notice after the update"
end_with_escape 5
echo "ok: the installed program updates from the demo feed"

timeout 120 "$wine_run" "$folder/uninstall.exe" /S || fail "the uninstaller failed"
timeout 60 wineserver -w
[ ! -e "$folder" ] || fail "the program folder is still there: $(ls -A "$folder")"
[ ! -e "$shortcut" ] || fail "the Start menu entry is still there"
[ ! -e "$desktop_shortcut" ] || fail "the desktop shortcut is still there"
[ "$(kickvane_entries)" -eq 0 ] || fail "the uninstall entry is still in the registry"
echo "ok: the uninstaller left nothing behind"
