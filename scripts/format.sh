#!/usr/bin/env bash
# Formats every tracked C++ file with the tree's .clang-format; with --check, changes nothing and fails
# when a file would change (CI). The `format` build target runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-clang-format}
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --check ]; then
    "$clang_format" --dry-run -Werror "${files[@]}"
else
    "$clang_format" -i "${files[@]}"
fi
