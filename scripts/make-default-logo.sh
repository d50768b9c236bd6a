#!/usr/bin/env bash
# Draws the default team logo again and writes it over src/detail/DefaultTeamLogo.gif.
# Needs the font "WenQuanYi Zen Hei" (fonts-wqy-zenhei). BUILD_DIR picks the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
scripts/build-targets.sh kickvane_make_default_logo
QT_QPA_PLATFORM=offscreen "$build/bin/kickvane_make_default_logo" src/detail/DefaultTeamLogo.gif
