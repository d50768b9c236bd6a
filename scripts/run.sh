#!/usr/bin/env bash
# Installs what is needed, builds the program and the feed tool, serves a demo feed on this machine
# (http://127.0.0.1:8686, the address the program is built for) and opens the program's window.
# The feed server stops when the window closes.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display. On a machine without one, run the program under Xvfb:" >&2
    echo "    xvfb-run -a -s '-screen 0 1280x800x24' scripts/run.sh" >&2
    exit 1
fi

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kickvane kickvane-feed

feed=build/demo-feed
if [ ! -f "$feed/payload.txt" ]; then
    build/bin/kickvane-feed demo --out "$feed" --matches 60 --seed 2026
fi

build/bin/kickvane-feed serve --payload "$feed/payload.txt" --logos "$feed/logos" --port 8686 \
    >"$feed/serve.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    if (exec 3<>/dev/tcp/127.0.0.1/8686) 2>/dev/null; then break; fi
    if ! kill -0 "$server" 2>/dev/null; then
        echo "The feed server did not start (is port 8686 taken?):" >&2
        cat "$feed/serve.log" >&2
        exit 1
    fi
    sleep 0.1
done
echo "Demo feed on http://127.0.0.1:8686 (log: $feed/serve.log). Press 更新数据 to load it."
build/bin/kickvane
