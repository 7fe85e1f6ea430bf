#!/usr/bin/env bash
# Checks that every include in src/ points down the floors: each folder may
# include only itself and the folders listed for it below, in any spelling
# of an include ("floor/x.h" or <floor/x.h>, blanks around the #, a comment
# before the name). No include in src/ may climb ("../screen/x.h",
# "console/../screen/x.h"): a path with ".." in it reaches any floor from any
# other. Nor may one name an absolute path ("/home/x/src/screen/x.h"): it
# reaches any floor, and any file, whatever the folder it names. An include
# whose name the check cannot read (a macro) is refused too. And each floor's library in CMakeLists.txt links the same floors as
# listed here, so that the build's link check of each floor holds calls to
# the same rule as this check holds includes. The floors are read from
# ARCHITECTURE.md's table, so the page and the check cannot disagree. Prints
# each fault as FILE:LINE and exits non-zero when there is one.
#
#   check-layers.sh [TREE]    the tree to check; this repository by default
set -euo pipefail
cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}"

status=0
fault() {
  echo "$1" >&2
  status=1
}

# The floors and what each may include are ARCHITECTURE.md's floors table:
# each row "| N | `src/FLOOR/` | what it owns | FLOOR, FLOOR, ... |", the
# last column "nothing" for a floor that uses none.
declare -A allowed=()
while IFS='|' read -r _ _ folder _ uses _; do
  floor=$(sed -E 's/^[[:space:]]*`src\/([[:alnum:]_]+)\/`[[:space:]]*$/\1/' <<<"$folder")
  uses=${uses//,/ }
  [[ $uses =~ ^[[:space:]]*nothing[[:space:]]*$ ]] && uses=""
  allowed[$floor]=$(xargs <<<"$floor $uses")
done < <(grep -E '^\|[[:space:]]*[0-9]+[[:space:]]*\|[[:space:]]*`src/[[:alnum:]_]+/`[[:space:]]*\|' ARCHITECTURE.md 2>/dev/null || true)
[[ ${#allowed[@]} -gt 0 ]] || fault "ARCHITECTURE.md: no floors table to check the includes by"


for dir in src/*/; do
  floor=$(basename "$dir")
  [[ -n ${allowed[$floor]+set} ]] ||
    fault "src/$floor: a folder with no row in ARCHITECTURE.md's floors table"
done

# Sets `bare` to the line without its comments ("#/**/include" is an
# include); a comment left open runs to the end of the line.
take_out_comments() {
  local rest
  bare=$1
  while [[ $bare == */\** ]]; do
    rest=${bare#*/\*}
    if [[ $rest == *\*/* ]]; then bare="${bare%%/\**} ${rest#*\*/}"; else bare=${bare%%/\**}; fi
  done
}
directive='^[[:space:]]*#[[:space:]]*(include|include_next|import)([^_[:alnum:]].*)?$'
header_name='^[[:space:]]*[<"]([^>"]*)[>"]'
# Every directive to include, in every file of src/.
while IFS=: read -r file line text; do
  take_out_comments "$text"
  [[ $bare =~ $directive ]] || continue
  if [[ ! ${BASH_REMATCH[2]} =~ $header_name ]]; then
    fault "$file:$line: an include whose file the layer check cannot read: $text"
    continue
  fi
  name=${BASH_REMATCH[1]}
  if [[ /$name/ == */../* ]]; then
    fault "$file:$line: an include may not climb (..): $text"
    continue
  fi
  if [[ $name == /* ]]; then
    fault "$file:$line: an include may not name an absolute path: $text"
    continue
  fi
  # The floor the include names, however spelled ("./console//x.h" is
  # console's); only the floors are checked: <sys/stat.h> is the system's.
  # main.cpp stands above every floor.
  while [[ $name == ./* || $name == *//* || $name == */./* ]]; do
    name=${name//\/\///}
    name=${name//\/.\///}
    name=${name#./}
  done
  [[ $file == src/*/* && $name == */* ]] || continue
  target=${name%%/*}
  [[ -n $target && -n ${allowed[$target]+set} ]] || continue
  floor=${file#src/}
  floor=${floor%%/*}
  [[ -n ${allowed[$floor]+set} ]] || continue
  [[ " ${allowed[$floor]} " == *" $target "* ]] ||
    fault "$file:$line: $floor may not include $target: $text"
done < <(grep -rnE '^[[:space:]]*#.*(include|import)' src || true)

# Each floor's library links the floors it may use and no other:
# nublo_floor(console nublo_base nublo_system) in CMakeLists.txt.
declare -A linked=()
while IFS=: read -r line text; do
  read -r -a words <<<"$(sed -E 's/^[[:space:]]*nublo_floor\(([^)]*)\).*/\1/' <<<"$text")"
  floor=${words[0]}
  libraries=("$floor")
  for word in "${words[@]:1}"; do libraries+=("${word#nublo_}"); done
  linked[$floor]=$(printf '%s\n' "${libraries[@]}" | sort -u | xargs)
  if [[ -z ${allowed[$floor]+set} ]]; then
    fault "CMakeLists.txt:$line: a floor with no row in ARCHITECTURE.md's floors table: $floor"
  elif [[ ${linked[$floor]} != "$(printf '%s\n' ${allowed[$floor]} | sort -u | xargs)" ]]; then
    fault "CMakeLists.txt:$line: nublo_$floor links ${linked[$floor]}; it may use $(printf '%s\n' ${allowed[$floor]} | sort -u | xargs)"
  fi
done < <(grep -nE '^[[:space:]]*nublo_floor\(' CMakeLists.txt || true)
for floor in "${!allowed[@]}"; do
  [[ -n ${linked[$floor]+set} ]] || fault "CMakeLists.txt: no nublo_floor($floor ...) for src/$floor"
done

if [[ $status -eq 0 ]]; then echo "layers: every include points down, none climbs or is absolute"; fi
exit $status
