#!/usr/bin/env bash
# The first update after start: a fresh program per run (its window shown, a second to settle), click
# 更新数据 → the caption's notice, next to the update's floor measured in the same run, for 40 and 10,000
# matches; with a Windows build, its program under Wine in the same run and the Windows/Linux ratio
# (bench/WindowUpdateBench.cpp --first). The steady state is bench/window-update.sh.
#
# usage: bench/first-update.sh BUILD_DIR [WINDOWS_BUILD_DIR] [RUNS]   (Release builds)
set -euo pipefail
build=$(cd "$1" && pwd)
programs=("$build/bin/kickvane")
if [ -n "${2:-}" ]; then
    programs+=("$(cd "$2" && pwd)/bin/kickvane.exe")
fi
runs=${3:-7}
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${KICKVANE_BENCH_INNER:-}" ]; then
    exec env KICKVANE_BENCH_INNER=1 xvfb-run -a -s '-screen 0 1280x800x24' "$0" "$@"
fi
if [ ${#programs[@]} -gt 1 ]; then
    # A Wine prefix of its own, made and its Wine server started outside the figures.
    export KICKVANE_WINEPREFIX=${TMPDIR:-/tmp}/kickvane-wine-bench-$(id -u)
    WINEPREFIX=$KICKVANE_WINEPREFIX wineserver -k 2>/dev/null || true
    trap 'WINEPREFIX=$KICKVANE_WINEPREFIX wineserver -k 2>/dev/null || true' EXIT
    # The Wine server stays between the runs: each start is the program's own, not the server's.
    mkdir -p "$KICKVANE_WINEPREFIX"
    WINEPREFIX=$KICKVANE_WINEPREFIX wineserver -p || true
    "$here/scripts/wine-run.sh" wineboot >/dev/null 2>&1 || true
fi
"$build/bin/window_update_bench" --first "$runs" --wine "$here/scripts/wine-run.sh" "${programs[@]}"
