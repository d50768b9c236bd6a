#!/usr/bin/env bash
# Runs a Windows program under Wine: ctest's emulator for the Windows build, and the way to start the
# Windows programs by hand. The Wine prefix is a temporary folder of its own (KICKVANE_WINEPREFIX to
# choose another), made quietly on first use, within a bounded time, by one caller at a time.
set -euo pipefail

prefix=${KICKVANE_WINEPREFIX:-${TMPDIR:-/tmp}/kickvane-wine-$(id -u)}
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win64

if [ ! -f "$prefix/.kickvane-ready" ]; then
    mkdir -p "$prefix"
    (
        flock -w 180 9 || { echo "wine-run: the Wine prefix $prefix is locked" >&2; exit 1; }
        if [ ! -f "$prefix/.kickvane-ready" ]; then
            timeout 170 wineboot --init >/dev/null 2>&1 || { echo "wine-run: making the Wine prefix failed" >&2; exit 1; }
            timeout 60 wineserver --wait || true
            touch "$prefix/.kickvane-ready"
        fi
    ) 9>"$prefix.lock"
fi

exec wine "$@"
