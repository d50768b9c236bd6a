#!/usr/bin/env bash
# docs/window-windows.png: the Windows program under Wine, used as a person would against the demo feed
# (更新数据, then a double click on a match), pictured with the same tool as docs/window.png. Its Wine
# prefix is a temporary one in which SimSun (宋体) and the GUI font are the installed WenQuanYi Zen Hei,
# so that Chinese text shows. BUILD_DIR and WINDOWS_BUILD_DIR pick the build folders.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
windows_build=${WINDOWS_BUILD_DIR:-build-windows}
if [ -z "${KICKVANE_SCREENSHOT_INNER:-}" ]; then
    scripts/install-deps.sh
    BUILD_DIR="$build" scripts/build-targets.sh kickvane-feed kickvane_window_grab
    cmake --preset windows >/dev/null
    cmake --build "$windows_build" --target kickvane
    exec env KICKVANE_SCREENSHOT_INNER=1 BUILD_DIR="$build" WINDOWS_BUILD_DIR="$windows_build" \
        xvfb-run -a --server-args="-screen 0 1280x800x24" "$0"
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

xdotool mousemove --window "$window" --sync 35 580 click 1
for _ in $(seq 100); do
    grep -q 'GET /LIST=' "$work/serve.log" && break
    sleep 0.1
done
sleep 1
xdotool mousemove --window "$window" --sync 120 50 click --repeat 2 --delay 60 1
sleep 2 # both logos and the paint
"$build/bin/kickvane_window_grab" "$window" docs/window-windows.png
xdotool windowactivate --sync "$window" key Escape
wait "$program"
echo "Saved docs/window-windows.png"
