#!/usr/bin/env bash
# Installs what is needed, builds the program and opens its window.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kickvane
exec build/bin/kickvane
