#!/usr/bin/env bash
# docs/window-windows.png: the Windows program under Wine, used as a person would against the demo feed
# (更新数据, then a double click on a match), pictured with the same tool as docs/window.png. Its Wine
# prefix is a temporary one in which SimSun (宋体) and the GUI font are the installed WenQuanYi Zen Hei,
# so that Chinese text shows. BUILD_DIR and WINDOWS_BUILD_DIR pick the build folders.
#
# KICKVANE_SCREENSHOT_DPI and KICKVANE_SCREENSHOT_SCREEN choose Windows' scaling (dots per inch, 96 by
# default) and the screen size (1280x800 by default), and the first argument the picture's file:
#   KICKVANE_SCREENSHOT_DPI=120 KICKVANE_SCREENSHOT_SCREEN=1366x768 scripts/screenshot-windows.sh \
#       docs/window-windows-125.png
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
windows_build=${WINDOWS_BUILD_DIR:-build-windows}
output=${1:-docs/window-windows.png}
dpi=${KICKVANE_SCREENSHOT_DPI:-96}
screen=${KICKVANE_SCREENSHOT_SCREEN:-1280x800}
if [ -z "${KICKVANE_SCREENSHOT_INNER:-}" ]; then
    scripts/install-deps.sh
    BUILD_DIR="$build" scripts/build-targets.sh kickvane-feed kickvane_window_grab
    cmake --preset windows >/dev/null
    cmake --build "$windows_build" --target kickvane
    exec env KICKVANE_SCREENSHOT_INNER=1 BUILD_DIR="$build" WINDOWS_BUILD_DIR="$windows_build" \
        xvfb-run -a --server-args="-screen 0 ${screen}x24" "$0" "$output"
fi

work=$(mktemp -d)
export KICKVANE_WINEPREFIX=$work/prefix
cleanup() {
    kill "${server:-}" "${program:-}" "${window_manager:-}" 2>/dev/null || true
    WINEPREFIX=$KICKVANE_WINEPREFIX wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

for face in SimSun 宋体 Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft YaHei"; do
    scripts/wine-run.sh reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /t REG_SZ \
        /d "WenQuanYi Zen Hei" /f >/dev/null 2>&1
done
scripts/wine-run.sh reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
WINEPREFIX=$KICKVANE_WINEPREFIX timeout 60 wineserver -w || true # read as the program starts

"$build/bin/kickvane-feed" demo --out "$work/feed" --matches 40 --seed 7 >/dev/null
"$build/bin/kickvane-feed" serve --payload "$work/feed/payload.txt" --logos "$work/feed/logos" --port 8686 \
    >"$work/serve.log" 2>&1 &
server=$!

# Wine takes keyboard focus from a window manager.
openbox >/dev/null 2>&1 &
window_manager=$!
mkdir "$work/app"
cp "$windows_build/bin/kickvane.exe" "$work/app/"
scripts/wine-run.sh "$work/app/kickvane.exe" >/dev/null 2>&1 &
program=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name 'Kickvane' | head -n 1)
xdotool windowactivate --sync "$window"
sleep 1
# Places in the window (its client area, framed by the window manager) at 100 %, moved with its scale.
width=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
at() { echo $(($1 * width / 1229)) $(($2 * width / 1229)); }

xdotool mousemove --window "$window" --sync $(at 35 580) click 1
for _ in $(seq 100); do
    grep -q 'GET /LIST=' "$work/serve.log" && break
    sleep 0.1
done
sleep 1
xdotool mousemove --window "$window" --sync $(at 120 50) click --repeat 2 --delay 60 1
sleep 2 # both logos and the paint
"$build/bin/kickvane_window_grab" "$window" "$output"
xdotool windowactivate --sync "$window" key Escape
wait "$program"
echo "Saved $output"
