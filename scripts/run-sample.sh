#!/usr/bin/env bash
# Builds NUBLO (the program alone: no test library is needed) and runs it in
# this terminal on a copy of the shipped sample, in a scratch directory, then
# shows what the output file holds. Removes the scratch directory at the end
# and exits with the program's status. With no terminal (CI, `ssh host cmd`)
# it says so and runs the same copy as a batch run, with its report.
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
if [[ -t 0 && -t 1 ]] && { : </dev/tty; } 2>/dev/null; then
  "$top/build/nublo" sample.txt sample.out || status=$?
else
  echo "The run on the screen needs a terminal, and this script has none."
  echo "The same copy as a batch run: nublo --batch --report sample.txt sample.out"
  "$top/build/nublo" --batch --report sample.txt sample.out || status=$?
fi
echo
echo "exit status: $status"
if [[ -f sample.out ]]; then
  echo "output file sample.out, the first lines:"
  od -c sample.out | head -n 6 || true
fi
exit "$status"
