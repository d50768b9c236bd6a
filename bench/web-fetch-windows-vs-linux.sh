#!/usr/bin/env bash
# The web client's fetch of the 10,000-match feed body from the feed server on loopback, with libcurl on
# Linux and with WinHTTP in the Windows program under Wine, in the same run: the median time of a fetch
# on a kept connection, the number of pieces the body was read in, and the Windows/Linux ratio.
#
# usage: bench/web-fetch-windows-vs-linux.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR [RUNS]
# Run it in a network namespace of its own when others use the machine: the server takes port 8686.
set -euo pipefail
linux=$1
windows=$2
runs=${3:-15}
here=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d)
cleanup() {
    kill "${server:-}" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
"$linux/bin/kickvane-feed" demo --out "$work/feed" --matches 10000 --seed 7 >/dev/null
"$linux/bin/kickvane-feed" serve --payload "$work/feed/payload.txt" --logos "$work/feed/logos" \
    >"$work/serve.log" 2>&1 &
server=$!
for _ in $(seq 50); do
    token=$(curl -sf http://127.0.0.1:8686/MAX | head -c 32 || true)
    [ -n "$token" ] && break
    sleep 0.1
done
url=http://127.0.0.1:8686/LIST=$token

"$here/scripts/wine-run.sh" wineboot >/dev/null 2>&1 || true # the prefix is made outside the figures
linux_line=$("$linux/bin/web_fetch_bench" "$url" "$runs")
windows_line=$("$here/scripts/wine-run.sh" "$windows/bin/web_fetch_bench.exe" "$url" "$runs" | tr -d '\r')
echo "Linux:   $linux_line"
echo "Windows: $windows_line"
median() { sed -n 's/.*median \([0-9.]*\) ms.*/\1/p'; }
awk -v l="$(median <<<"$linux_line")" -v w="$(median <<<"$windows_line")" \
    'BEGIN { printf "Windows/Linux: %.2fx\n", w / l }'
