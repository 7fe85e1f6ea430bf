#!/usr/bin/env bash
# Checks that every include in src/ points down the floors: each folder may
# include only itself and the folders listed for it below, in any spelling
# of an include ("floor/x.h" or <floor/x.h>, blanks after the #). Prints
# each include that runs upward or sideways and exits non-zero when there
# is one. ARCHITECTURE.md lists the same floors; CMakeLists.txt links them
# so.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

declare -A allowed=(
  [base]="base"
  [text]="base text"
  [system]="base system"
  [console]="base system console"
  [terminal]="base system console terminal text"
  [channels]="base system text channels"
  [app]="base system text console terminal channels app"
)

status=0
for dir in src/*/; do
  floor=$(basename "$dir")
  if [[ -z ${allowed[$floor]+set} ]]; then
    echo "src/$floor: a folder with no floor in scripts/check-layers.sh" >&2
    status=1
    continue
  fi
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^/>"]+)\/.*/\1/' <<<"$text")
    [[ $target == "$text" ]] && continue
    # Only the floors are checked: <sys/stat.h> is the system's.
    [[ -z ${allowed[$target]+set} ]] && continue
    if [[ " ${allowed[$floor]} " != *" $target "* ]]; then
      echo "$file:$line: $floor may not include $target: $text" >&2
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$dir" || true)
done
if [[ $status -eq 0 ]]; then echo "layers: every include points down"; fi
exit $status
