#!/usr/bin/env bash
# Click → caption notice through the real window under Xvfb, next to its floor, for 40 and 10,000
# matches with the analytics host answering and stalled (bench/WindowUpdateBench.cpp).
#
# usage: bench/window-update.sh BUILD_DIR [OTHER_PROGRAM...] [-- BENCH_OPTIONS]   (a Release build)
#   OTHER_PROGRAM: further kickvane binaries measured in the same run after BUILD_DIR's, e.g. an earlier build.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
programs=("$build/bin/kickvane")
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    programs+=("$1")
    shift
done
[ "${1:-}" = "--" ] && shift
exec xvfb-run -a -s '-screen 0 1280x800x24' "$build/bin/window_update_bench" "$@" "${programs[@]}"
