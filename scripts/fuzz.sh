#!/usr/bin/env bash
# Fuzzes every pure part (or the parts named) for a number of minutes each:
# builds the preset "fuzz", runs the targets side by side (as many at once as
# there are cores), goes on after a finding until the time is used up, then
# merges the inputs that reached new code into a corpus of its own per part,
# outside the work tree: the seed corpus fuzz/corpus/<part> is only read.
# Prints per part the executions, the coverage at the end (cov: edges, ft:
# features), the corpus entries merged and the findings, each with the
# command that replays it. Exits non-zero when anything was found.
#
# Usage: scripts/fuzz.sh [minutes] [part...]     (minutes default 5)
# Parts: file_name entry_value key_decoder line_entry console locale_text byte_filter
#   batch_report
#
# Everything goes under NUBLO_FUZZ_DIR (default ~/.cache/nublo/fuzz, or a
# new temporary directory when that cannot be made): runs/<time>/<part> holds
# a run's logs, the inputs it found and its findings; corpus/<part> starts as
# a copy of the seed corpus and keeps what every run merged, and the next run
# starts from it.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

all_parts=(file_name entry_value key_decoder line_entry console locale_text byte_filter batch_report)
minutes=${1:-5}
if [[ ! $minutes =~ ^[0-9]+$ || $minutes -eq 0 ]]; then
  echo "usage: $0 [minutes] [part...]   (parts: ${all_parts[*]})" >&2
  exit 2
fi
shift $(( $# > 0 ? 1 : 0 ))
parts=("$@")
[[ ${#parts[@]} -gt 0 ]] || parts=("${all_parts[@]}")
for part in "${parts[@]}"; do
  if [[ ! " ${all_parts[*]} " =~ " $part " ]]; then
    echo "unknown part: $part (parts: ${all_parts[*]})" >&2
    exit 2
  fi
done

say() { printf '==> %s\n' "$*"; }

say "building the fuzz targets"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" >/dev/null

store=${NUBLO_FUZZ_DIR:-${XDG_CACHE_HOME:-${HOME:-/nonexistent}/.cache}/nublo/fuzz}
if ! mkdir -p "$store" 2>/dev/null || [[ ! -w $store ]]; then
  store=$(mktemp -d "${TMPDIR:-/tmp}/nublo-fuzz.XXXXXX")
fi
runs=$store/runs/$(date +%Y%m%d-%H%M%S)
corpus=$store/corpus
for part in "${parts[@]}"; do
  mkdir -p "$corpus/$part"
  cp -n fuzz/corpus/"$part"/* "$corpus/$part/" 2>/dev/null || true
done
seconds=$(( minutes * 60 ))
# A finding ends a run early; the part is started again on what it found so
# far, but not without end when the same fault is hit at once every time.
max_starts=20

# Fuzzes one part for the whole time; leaves its log, the inputs it found
# (new/), its findings (findings/) and the totals (totals: executions cov ft).
fuzz_part() {
  local part=$1 dir=$runs/$1
  local target=build-fuzz/fuzz/fuzz_$part
  mkdir -p "$dir/new" "$dir/findings"
  local end=$(( SECONDS + seconds )) executions=0 cov=0 ft=0 starts=0 left units line
  while (( (left = end - SECONDS) > 0 && starts < max_starts )); do
    starts=$(( starts + 1 ))
    "$target" -max_total_time="$left" -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="$dir/findings/" "$dir/new" "$corpus/$part" >"$dir/log.$starts" 2>&1 || true
    units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log.$starts" | tail -n 1)
    executions=$(( executions + ${units:-0} ))
    line=$(grep -E '^#[0-9]+.*cov: [0-9]+ ft: [0-9]+' "$dir/log.$starts" | tail -n 1 || true)
    if [[ -n $line ]]; then
      cov=$(sed -E 's/.*cov: ([0-9]+).*/\1/' <<<"$line")
      ft=$(sed -E 's/.*ft: ([0-9]+).*/\1/' <<<"$line")
    fi
  done
  echo "$executions $cov $ft" >"$dir/totals"
}

say "fuzzing ${parts[*]} for $minutes minute(s) each; logs in $runs"
jobs_at_once=$(nproc)
running=0
for part in "${parts[@]}"; do
  if (( running >= jobs_at_once )); then
    wait -n
    running=$(( running - 1 ))
  fi
  fuzz_part "$part" &
  running=$(( running + 1 ))
done
wait

echo
say "results"
printf '    %-12s %12s %6s %7s %8s %9s\n' part executions cov ft merged findings
found=0
for part in "${parts[@]}"; do
  dir=$runs/$part
  before=$(find "$corpus/$part" -type f | wc -l)
  build-fuzz/fuzz/fuzz_"$part" -merge=1 -max_len=4096 "$corpus/$part" "$dir/new" \
    >"$dir/merge.log" 2>&1 || echo "    $part: merge failed, see $dir/merge.log" >&2
  after=$(find "$corpus/$part" -type f | wc -l)
  read -r executions cov ft <"$dir/totals"
  findings=$(find "$dir/findings" -type f | wc -l)
  (( findings == 0 )) || found=1
  printf '    %-12s %12s %6s %7s %8s %9s\n' "$part" "$executions" "$cov" "$ft" \
    "$(( after - before ))" "$findings"
done

echo "    corpus with what was merged: $corpus/<part> (fuzz/corpus/ is left as it was)"

if (( found )); then
  echo
  say "findings (replay one with the command shown)"
  for part in "${parts[@]}"; do
    for artifact in "$runs/$part"/findings/*; do
      [[ -e $artifact ]] || continue
      echo "    build-fuzz/fuzz/fuzz_$part $artifact"
    done
  done
  exit 1
fi
say "no findings"
