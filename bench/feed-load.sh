#!/usr/bin/env bash
# Load benchmark of `kickvane-feed serve` against nginx serving the published folder of the same feed,
# side by side on loopback (bench/feed_load.py). Builds a Release kickvane-feed in build-bench first.
# Takes about five minutes and stops by itself; not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKICKVANE_BUILD_TESTS=OFF \
      -DKICKVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-bench --target kickvane-feed -j2

# 1000 clients, 1000 held connections and each server's side of them need descriptors.
ulimit -n "$(ulimit -Hn)"
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt 8192 ]; then
    echo "ulimit -n is $(ulimit -n); the runs with 1000 clients need more (raise the hard limit)" >&2
    exit 1
fi

exec timeout 900 python3 bench/feed_load.py --tool build-bench/bin/kickvane-feed \
    --snippet deploy/nginx/kickvane-feed.conf "$@"
