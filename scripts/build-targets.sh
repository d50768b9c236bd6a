#!/usr/bin/env bash
# Configures the build folder (BUILD_DIR, default: build, the default preset's) and builds the targets
# named on the command line. Used by the scripts that need a few built tools.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
if [ "$build" = build ]; then
    cmake --preset default >/dev/null
else
    cmake -S . -B "$build" -G Ninja -DKICKVANE_WERROR=ON >/dev/null
fi
cmake --build "$build" --target "$@"
