#!/usr/bin/env bash
# The core's work on one 10,000-match feed body, as a Linux program and as a Windows program under
# Wine, in the same run on the same machine, with the Windows/Linux ratio of each figure.
#
# usage: bench/windows-vs-linux.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR [RUNS]
# (Release builds: `cmake --preset clang-release` or the default preset for Linux, `--preset windows`.)
set -euo pipefail
linux=$1
windows=$2
runs=${3:-15}
here=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$linux/bin/kickvane-feed" demo --out "$work/demo" --matches 10000 >/dev/null
"$linux/bin/kickvane-feed" publish --payload "$work/demo/payload.txt" --logos "$work/demo/logos" --out "$work/feed" >/dev/null
body=$(ls "$work"/feed/LIST=*)

"$linux/bin/core_bench" "$body" "$runs" >"$work/linux.txt"
# Wine reads the Unix path through its Z: drive.
"$here/scripts/wine-run.sh" "$windows/bin/core_bench.exe" "Z:${body//\//\\}" "$runs" >"$work/windows.txt"

printf '%-22s %12s %12s %8s\n' "" "Linux (ms)" "Windows (ms)" "ratio"
paste <(grep ' ms ' "$work/linux.txt") <(grep ' ms ' "$work/windows.txt") |
    awk -F '\t' '{ name = substr($1, 1, 22); split(substr($1, 23), l, " "); split(substr($2, 23), w, " ");
                   printf "%-22s %12.2f %12.2f %7.2fx\n", name, l[1], w[1], w[1] / l[1] }'
tail -n 1 "$work/linux.txt"
