#!/usr/bin/env bash
# Runs the Windows build's suites under Wine (ctest --preset windows), on the display it is given.
#
# The shared Wine prefix's server is kept up for the whole run and ended after it. Left to itself it
# ends 3 s after its last program, and a test starting in that moment meets a server on its way out
# ("wine client error: recvmsg: Connection reset by peer"); that happens while the tests of the other
# prefixes keep the shared one idle. Wine's own helper processes start here too, not inside a test.
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=${TMPDIR:-/tmp}/kickvane-wine-$(id -u)
scripts/wine-run.sh wineboot >/dev/null 2>&1 || true # makes the prefix when it is missing
WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
WINEPREFIX=$prefix wineserver -p >/dev/null 2>&1
trap 'WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true' EXIT
scripts/wine-run.sh wineboot >/dev/null 2>&1 || true
ctest --preset windows "$@"
