#!/usr/bin/env bash
# The window's thread through the first double click and hostile logos, on Linux and as the Windows
# program under Wine, under Xvfb (bench/double-click-stall.py). Release builds.
#
# usage: bench/double-click-stall.sh LINUX_BUILD_DIR [WINDOWS_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${KICKVANE_BENCH_INNER:-}" ]; then
    exec env KICKVANE_BENCH_INNER=1 xvfb-run -a -s '-screen 0 1280x800x24' "$0" "$@"
fi
linux=$(cd "$1" && pwd)
status=0
/usr/bin/python3 bench/double-click-stall.py linux "$linux" || status=$?
if [ -n "${2:-}" ]; then
    # A Wine prefix of its own, whose Wine server starts on this display.
    export KICKVANE_WINEPREFIX=${TMPDIR:-/tmp}/kickvane-wine-bench-$(id -u)
    WINEPREFIX=$KICKVANE_WINEPREFIX wineserver -k 2>/dev/null || true
    /usr/bin/python3 bench/double-click-stall.py windows "$linux" "$(cd "$2" && pwd)" || status=$?
    WINEPREFIX=$KICKVANE_WINEPREFIX wineserver -k 2>/dev/null || true
fi
exit "$status"
