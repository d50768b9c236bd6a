#!/usr/bin/env bash
# The Release program against slow, trickling and moving feeds and a huge logo picture, under Xvfb
# (bench/real-networks.py).
#
# usage: bench/real-networks.sh [BUILD_DIR]   (default: build-rel, a Release build)
set -euo pipefail
cd "$(dirname "$0")/.."
exec xvfb-run -a -s '-screen 0 1280x800x24' /usr/bin/python3 bench/real-networks.py "${1:-build-rel}"
