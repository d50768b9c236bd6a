#!/usr/bin/env bash
# `kickvane-feed build` on a 200 MB table (the example's ten matches over and over): the table is read
# as a stream and refused at the line whose match takes the payload past 67,108,852 bytes. Prints the
# time and the peak memory; the goals are under 2 s and at most twice the payload limit (131,072 KiB).
# Usage: bench/feed-build-table.sh [KICKVANE_FEED] (default: build/bin/kickvane-feed)
set -euo pipefail
tool=$(realpath "${1:-$(dirname "$0")/../build/bin/kickvane-feed}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$tool" demo --table example.csv >/dev/null
python3 - <<'PY'
with open("example.csv", "rb") as f:
    lines = f.read().split(b"\r\n")
rows = b"".join(line + b"\r\n" for line in lines[1:] if line)
with open("big.csv", "wb") as f:
    f.write(lines[0] + b"\r\n")
    for _ in range(200_000_000 // len(rows) + 1):
        f.write(rows)
PY
python3 - "$tool" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
run = subprocess.run([sys.argv[1], "build", "big.csv", "--out", "payload.txt"], capture_output=True, text=True)
seconds = time.monotonic() - start
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
peak = usage.ru_maxrss
print(f"exit:    {run.returncode} ({run.stderr.strip()})")
print(f"time:    {seconds:.2f} s, {usage.ru_utime + usage.ru_stime:.2f} s of CPU (goal: under 2 s)")
print(f"memory:  {peak} KiB peak (goal: at most 131072 KiB)")
PY
