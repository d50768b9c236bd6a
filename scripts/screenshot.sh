#!/usr/bin/env bash
# Builds the program and the feed tool, serves the demo feed on 127.0.0.1:8686, runs the program on
# a virtual X server and uses it as a person would: presses 更新数据, double-clicks a match, then
# saves a picture of the window as docs/window.png and closes it with Esc.
# BUILD_DIR picks the build folder (default: build, the folder of the default preset).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
if [ -z "${KICKVANE_SCREENSHOT_INNER:-}" ]; then
    scripts/install-deps.sh
    BUILD_DIR="$build" scripts/build-targets.sh kickvane kickvane-feed kickvane_window_grab
    # Run this script again inside a fresh X server.
    exec env KICKVANE_SCREENSHOT_INNER=1 BUILD_DIR="$build" \
        xvfb-run -a --server-args="-screen 0 1280x800x24" "$0"
fi

work=$(mktemp -d)
cleanup() {
    kill "${server:-}" "${program:-}" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$build/bin/kickvane-feed" demo --out "$work/feed" --matches 40 --seed 7 >/dev/null
"$build/bin/kickvane-feed" serve --payload "$work/feed/payload.txt" --logos "$work/feed/logos" --port 8686 \
    >"$work/serve.log" 2>&1 &
server=$!

# A copy in a scratch folder, so gzip.dll is written there and not into the build.
cp "$build/bin/kickvane" "$work/"
"$work/kickvane" &
program=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name 'Kickvane' | head -n 1)
sleep 1

# 更新数据 sits in the 操作 frame at the bottom left; the first list row just under the header.
xdotool mousemove --window "$window" 35 580 click 1
for _ in $(seq 100); do
    grep -q 'GET /LIST=' "$work/serve.log" && break
    sleep 0.1
done
sleep 1
xdotool mousemove --window "$window" 120 50 click --repeat 2 --delay 60 1
sleep 2 # both logos and the paint
"$build/bin/kickvane_window_grab" "$window" docs/window.png
xdotool windowfocus --sync "$window" key Escape
wait "$program"
echo "Saved docs/window.png"
