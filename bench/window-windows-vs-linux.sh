#!/usr/bin/env bash
# The whole program on Linux and as a Windows program under Wine, in one run on one machine, against
# the feed tool serving a 10,000-match demo feed: start → window shown, click 更新数据 → the caption's
# notice, and the memory of the process once the rows are in. Median of RUNS, Windows/Linux ratio.
#
# usage: bench/window-windows-vs-linux.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR [RUNS]   (Release builds)
set -euo pipefail
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
runs=${3:-5}
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${KICKVANE_BENCH_INNER:-}" ]; then
    exec env KICKVANE_BENCH_INNER=1 xvfb-run -a -s '-screen 0 1280x800x24' "$0" "$@"
fi

# A Wine prefix of its own, whose Wine server starts on this display.
export KICKVANE_WINEPREFIX=${TMPDIR:-/tmp}/kickvane-wine-bench-$(id -u)
WINEPREFIX=$KICKVANE_WINEPREFIX wineserver -k 2>/dev/null || true
work=$(mktemp -d)
cleanup() {
    kill "${server:-}" "${program:-}" "${window_manager:-}" 2>/dev/null || true
    wait 2>/dev/null || true
    WINEPREFIX=$KICKVANE_WINEPREFIX wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
now_ms() { echo $(($(date +%s%N) / 1000000)); }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

"$linux/bin/kickvane-feed" demo --out "$work/feed" --matches 10000 --seed 7 >/dev/null
"$linux/bin/kickvane-feed" serve --payload "$work/feed/payload.txt" --logos "$work/feed/logos" \
    >"$work/serve.log" 2>&1 &
server=$!
openbox >/dev/null 2>&1 & # Wine takes keyboard focus from a window manager
window_manager=$!
sleep 1
mkdir "$work/linux" "$work/windows"
cp "$linux/bin/kickvane" "$work/linux/"
cp "$windows/bin/kickvane.exe" "$work/windows/"
"$here/scripts/wine-run.sh" wineboot >/dev/null 2>&1 || true # the prefix is made outside the figures

# run KIND COMMAND...: one start, one update; appends "start_ms update_ms rss_kib" to $work/KIND.
run() {
    local kind=$1
    shift
    local start window shown clicked pid
    start=$(now_ms)
    "$@" >/dev/null 2>&1 &
    program=$!
    window=$(timeout 60 xdotool search --sync --onlyvisible --name 'Kickvane' | head -n 1)
    shown=$(now_ms)
    xdotool windowactivate --sync "$window" 2>/dev/null || true
    sleep 1
    clicked=$(now_ms)
    xdotool mousemove --window "$window" --sync 35 580 click 1
    until xdotool getwindowname "$window" | grep -q '→→→'; do sleep 0.005; done
    local noticed
    noticed=$(now_ms)
    sleep 0.5
    pid=$(pgrep -n -f "$work/$kind/kickvane" || echo "$program")
    local rss
    rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")
    echo "$((shown - start)) $((noticed - clicked)) $rss" >>"$work/$kind.txt"
    xdotool windowactivate --sync "$window" key Escape 2>/dev/null || kill "$program"
    wait "$program" 2>/dev/null || true
    program=
}
for _ in $(seq "$runs"); do
    run linux "$work/linux/kickvane"
    run windows "$here/scripts/wine-run.sh" "$work/windows/kickvane.exe"
done

printf '%-34s %10s %10s %8s\n' "" "Linux" "Windows" "ratio"
for column in 1 2 3; do
    name=("" "start → window shown (ms)" "click → caption notice (ms)" "memory with 10,000 rows (KiB)")
    l=$(cut -d' ' -f"$column" "$work/linux.txt" | median)
    w=$(cut -d' ' -f"$column" "$work/windows.txt" | median)
    printf '%-34s %10d %10d %7.2fx\n' "${name[$column]}" "$l" "$w" "$(echo "$w / $l" | bc -l)"
done
echo "(median of $runs runs; the click figures include the clicking and polling tools' own time)"
