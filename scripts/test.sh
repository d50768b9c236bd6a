#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite: the Linux programs, then
# the Windows programs under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default
cmake --build --preset default
ctest --preset default --parallel 2 --timeout 300

# The Windows programs, cross-built, their suites run under Wine (scripts/wine-run.sh) on a display of
# their own.
cmake --preset windows
cmake --build --preset windows
xvfb-run -a -s '-screen 0 1280x800x24' scripts/windows-suites.sh
