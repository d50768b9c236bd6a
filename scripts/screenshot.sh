#!/usr/bin/env bash
# Builds the program, runs it on a virtual X server and saves a picture of its window as
# docs/window.png. Closes the program with Esc, as a user would.
# BUILD_DIR picks the build folder (default: build, the folder of the default preset).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=${BUILD_DIR:-build}
if [ "$build" = build ]; then
    cmake --preset default >/dev/null
else
    cmake -S . -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target kickvane kickvane_window_grab

if [ -z "${KICKVANE_SCREENSHOT_INNER:-}" ]; then
    # Run this script again inside a fresh X server.
    exec env KICKVANE_SCREENSHOT_INNER=1 BUILD_DIR="$build" \
        xvfb-run -a --server-args="-screen 0 1280x800x24" "$0"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy in a scratch folder, so gzip.dll is written there and not into the build.
cp "$build/bin/kickvane" "$work/"
"$work/kickvane" &
pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name 'Kickvane' | head -n 1)
sleep 1 # let the first paint finish
"$build/bin/kickvane_window_grab" "$window" docs/window.png
xdotool windowfocus --sync "$window" key Escape
wait "$pid"
echo "Saved docs/window.png"
