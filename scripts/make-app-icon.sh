#!/usr/bin/env bash
# Draws the program's icon again and writes it over data/icons/hicolor/<size>/apps/kickvane.png.
# BUILD_DIR picks the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
scripts/build-targets.sh kickvane_make_app_icon
QT_QPA_PLATFORM=offscreen "$build/bin/kickvane_make_app_icon" data/icons/hicolor
