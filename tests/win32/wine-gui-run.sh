#!/usr/bin/env bash
# Runs a Windows program that opens windows under Wine: the emulator of the native window's tests.
# It uses the display in DISPLAY when there is one, else a virtual one of its own (Xvfb). These
# programs share a Wine prefix of their own (KICKVANE_WINEPREFIX_GUI to choose another) one at a time,
# and its Wine server ends with each, so no server outlives the display it was started on.
#
# KICKVANE_GUI_SCREEN (e.g. 1366x768) runs the program on a virtual screen of that size even where there
# is a display, and KICKVANE_GUI_DPI sets Wine's resolution (LogPixels, 96 by default) for the run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=${KICKVANE_WINEPREFIX_GUI:-${TMPDIR:-/tmp}/kickvane-wine-gui-$(id -u)}
dpi=${KICKVANE_GUI_DPI:-96}

if [ -z "${KICKVANE_GUI_LOCKED:-}" ]; then
    exec 8>"$prefix.display.lock"
    flock -w 1200 8 || { echo "wine-gui-run: $prefix is locked" >&2; exit 1; }
    export KICKVANE_GUI_LOCKED=1
fi
if [ -n "${KICKVANE_GUI_SCREEN:-}" ] && [ -z "${KICKVANE_GUI_ON_SCREEN:-}" ]; then
    export KICKVANE_GUI_ON_SCREEN=1
    exec xvfb-run -a -s "-screen 0 ${KICKVANE_GUI_SCREEN}x24" "$0" "$@"
fi
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s '-screen 0 1280x800x24' "$0" "$@"
fi

# Windows the window manager does not manage: without one (Xvfb) Wine would wait for it each time a
# window is hidden. The resolution is set only when it changes; a program reads it as it starts.
if [ ! -f "$prefix/.kickvane-gui-ready" ] || [ "$(cat "$prefix/.kickvane-gui-dpi" 2>/dev/null)" != "$dpi" ]; then
    rm -f "$prefix/.kickvane-gui-dpi"
    KICKVANE_WINEPREFIX=$prefix "$here/../../scripts/wine-run.sh" reg add 'HKCU\Software\Wine\X11 Driver' \
        /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    KICKVANE_WINEPREFIX=$prefix "$here/../../scripts/wine-run.sh" reg add 'HKCU\Control Panel\Desktop' \
        /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
    WINEPREFIX=$prefix timeout 60 wineserver -w || true # the registry is written when the server ends
    touch "$prefix/.kickvane-gui-ready"
    echo "$dpi" >"$prefix/.kickvane-gui-dpi"
fi

status=0
KICKVANE_WINEPREFIX=$prefix "$here/../../scripts/wine-run.sh" "$@" || status=$?
WINEPREFIX=$prefix timeout 30 wineserver -k >/dev/null 2>&1 || true
exit $status
