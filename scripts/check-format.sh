#!/usr/bin/env bash
# Checks that every C and C++ source in the repository is laid out as
# .clang-format says. Prints the files that differ and exits non-zero when
# there is one; `clang-format -i FILE` lays a file out.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if ! command -v clang-format >/dev/null 2>&1; then
  echo "format: clang-format is not installed (Debian package clang-format)" >&2
  exit 1
fi
status=0
while IFS= read -r file; do
  if ! clang-format --dry-run -Werror "$file" >/dev/null 2>&1; then
    echo "$file: not laid out as .clang-format says" >&2
    status=1
  fi
done < <(git ls-files '*.c' '*.cpp' '*.h')
if [[ $status -eq 0 ]]; then echo "format: every source is laid out as .clang-format says"; fi
exit $status
