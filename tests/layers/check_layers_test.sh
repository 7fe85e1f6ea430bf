#!/usr/bin/env bash
# The layer check (scripts/check-layers.sh) on a small tree of its own, with
# the floors of CMakeLists.txt: the tree as made passes; each include
# planted below that points up or sideways, climbs or names an absolute
# path, however it is spelled, fails the check with a line naming its file
# and line; each include that only looks odd still passes; and a floor's
# library that links a floor it may not use fails it; the floors are the
# table of ARCHITECTURE.md, which the check reads.
#
#   check_layers_test.sh SOURCE_DIR
#
# Exits 0 when every case goes as it should, 1 otherwise.
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ $# -eq 1 ]] || fail "usage: $0 SOURCE_DIR"
source_dir=$1
check=$source_dir/scripts/check-layers.sh

scratch=$(mktemp -d "${TMPDIR:-/tmp}/nublo-layers.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# A tree whose every floor includes what it may: itself, the floors below
# it, the system's headers.
clean=$scratch/clean
mkdir -p "$clean/src"
grep -E '^[[:space:]]*nublo_floor\(' "$source_dir/CMakeLists.txt" >"$clean/CMakeLists.txt"
cp "$source_dir/ARCHITECTURE.md" "$clean/ARCHITECTURE.md"
while read -r floor uses; do
  mkdir -p "$clean/src/$floor"
  {
    echo '#pragma once'
    echo '#include <sys/stat.h>'
    for used in $floor ${uses//nublo_/}; do echo "#include \"$used/x.h\""; done
  } >"$clean/src/$floor/x.h"
done < <(sed -E 's/^[[:space:]]*nublo_floor\(([^)]*)\).*/\1/' "$clean/CMakeLists.txt")
printf '#include "batch/x.h"\n#include "screen/x.h"\n' >"$clean/src/main.cpp"

source "$(dirname "${BASH_SOURCE[0]}")/planted_tree.sh"
run_check "$clean" || fail "the clean tree fails: $(cat "$scratch/out")"

# FILE | the line planted in it | what the check says of FILE:LINE
refused=(
  'src/console/x.h|#include "../screen/x.h"|an include may not climb (..)'
  'src/console/x.h|#include <../screen/x.h>|an include may not climb (..)'
  'src/console/x.h|#include "console/../screen/x.h"|an include may not climb (..)'
  'src/console/x.h|#include "/abs/nublo/src/screen/screen_layout.h"|an include may not name an absolute path'
  'src/console/x.h|#include </abs/nublo/src/screen/x.h>|an include may not name an absolute path'
  'src/console/x.h|#include "//abs/src/screen/x.h"|an include may not name an absolute path'
  'src/console/x.h|  # include /* here */ "/src/console/x.h"|an include may not name an absolute path'
  'src/main.cpp|#include "/usr/include/stdio.h"|an include may not name an absolute path'
  'src/console/x.h|#include "./../screen/x.h"|an include may not climb (..)'
  'src/console/x.h|#include "..//screen/x.h"|an include may not climb (..)'
  'src/console/x.h|  #  include  "../screen/x.h"|an include may not climb (..)'
  'src/console/x.h|#include /* a comment */ "../screen/x.h"|an include may not climb (..)'
  'src/base/x.h|#include "../../outside.h"|an include may not climb (..)'
  'src/main.cpp|#include "../tests/x.h"|an include may not climb (..)'
  'src/console/x.h|#include "screen/x.h"|console may not include screen'
  'src/console/x.h|#include <screen/x.h>|console may not include screen'
  'src/console/x.h|#include "./screen/x.h"|console may not include screen'
  'src/console/x.h|#include ".//screen/x.h"|console may not include screen'
  'src/console/x.h|#/**/include "screen/x.h"|console may not include screen'
  'src/console/x.h|#include_next <screen/x.h>|console may not include screen'
  'src/terminal/x.h|#include "channels/x.h"|terminal may not include channels'
  'src/batch/x.h|#include "screen/x.h"|batch may not include screen'
  'src/screen/x.h|#include "batch/x.h"|screen may not include batch'
  'src/filter/x.h|#include "channels/x.h"|filter may not include channels'
  'src/system/x.h|#include "text/x.h"|system may not include text'
  'src/text/x.h|#include HEADER|an include whose file the layer check cannot read'
)
for case in "${refused[@]}"; do
  IFS='|' read -r file text said <<<"$case"
  planted "$file" "$text"
  if run_check "$tree"; then fail "passed: $file: $text"; fi
  grep -qF "$file:$line: $said" "$scratch/out" ||
    fail "$file: $text: expected '$file:$line: $said', got: $(cat "$scratch/out")"
done

# FILE | a line that looks odd and is no fault
accepted=(
  'src/console/x.h|#include "a..b/x.h"'
  'src/console/x.h|#include "console/x..h"'
  'src/console/x.h|#include "console/./x.h"'
  'src/console/x.h|#include <sys/types.h> // "../screen/x.h"'
  'src/console/x.h|// #include "../screen/x.h"'
  'src/console/x.h|#if 0 /* the include of app */'
)
for case in "${accepted[@]}"; do
  IFS='|' read -r file text <<<"$case"
  planted "$file" "$text"
  run_check "$tree" || fail "refused: $file: $text: $(cat "$scratch/out")"
done

# A floor's library linked with a floor it may not use.
planted CMakeLists.txt ''
sed -i -E 's/^nublo_floor\(console (.*)\)/nublo_floor(console \1 nublo_screen)/' "$tree/CMakeLists.txt"
line=$(grep -n '^nublo_floor(console ' "$tree/CMakeLists.txt" | cut -d: -f1)
if run_check "$tree"; then fail "passed: nublo_console linked with nublo_screen"; fi
grep -qE "CMakeLists.txt:$line: nublo_console links .*screen.*; it may use base console system" "$scratch/out" ||
  fail "nublo_console linked with nublo_screen: got: $(cat "$scratch/out")"

# The floors come from ARCHITECTURE.md's table: a floor that the page and
# its library let use another may include it; a floor missing from the page
# is a fault.
planted ARCHITECTURE.md ''
sed -i -E 's/^(\| 3 \| `src\/console\/` \|.*\| base, system) \|$/\1, screen |/' "$tree/ARCHITECTURE.md"
sed -i -E 's/^nublo_floor\(console (.*)\)/nublo_floor(console \1 nublo_screen)/' "$tree/CMakeLists.txt"
printf '#include "screen/x.h"\n' >>"$tree/src/console/x.h"
run_check "$tree" || fail "refused an include the page's table allows: $(cat "$scratch/out")"
planted ARCHITECTURE.md ''
sed -i -E '/^\| [0-9]+ \| `src\/run\/` \|/d' "$tree/ARCHITECTURE.md"
if run_check "$tree"; then fail "passed: a floor with no row in the page's table"; fi
grep -q "src/run: a folder with no row in ARCHITECTURE.md's floors table" "$scratch/out" ||
  fail "a floor with no row: got: $(cat "$scratch/out")"

echo "layers: every planted fault refused, every odd include passed"
