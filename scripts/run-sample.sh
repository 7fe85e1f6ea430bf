#!/usr/bin/env bash
# Builds NUBLO (the program alone: no test library is needed) and runs it in
# this terminal on a copy of the shipped sample, in a scratch directory, then
# shows what the output file holds. Removes the scratch directory at the end
# and exits with the program's status.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
cmake --preset default >/dev/null
cmake --build --preset default --target nublo >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$top/examples/sample.txt" "$work/sample.txt"
cd "$work"
status=0
"$top/build/nublo" sample.txt sample.out || status=$?
echo
echo "exit status: $status"
if [[ -f sample.out ]]; then
  echo "output file sample.out, the first lines:"
  od -c sample.out | head -n 6 || true
fi
exit "$status"
