#!/usr/bin/env bash
# Builds NUBLO and runs it in this terminal on a copy of the shipped sample,
# in a scratch directory, then shows what the output file holds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake --preset default -S "$top" >/dev/null
cmake --build --preset default --target nublo -j"$(nproc)" >/dev/null
work=$(mktemp -d)
cp "$top/examples/sample.txt" "$work/sample.txt"
cd "$work"
status=0
"$top/build/nublo" sample.txt sample.out || status=$?
echo
echo "exit status: $status"
echo "output file: $work/sample.out"
od -c sample.out | head -6
