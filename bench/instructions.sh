#!/usr/bin/env bash
# Instructions per input byte of NUBLO's two runs, counted by valgrind's
# cachegrind (its "I refs": every instruction the process ran, the same for
# the same binary and input whatever else the machine does). The copy runs
# on one CPU (taskset), so no helper thread starts and the count is the
# copy's own: the run on the screen on an 80x25 pseudo-terminal (bench/pty_run),
# and `nublo --batch IN OUT`, file into file. Each program given is counted
# in turn, each twice, and the ratio of each to the first is printed; an
# output that differs from the C filter's ends the script with status 1.
#
#   bench/instructions.sh [--size MIB] PROGRAM [PROGRAM...]
#
#   --size MIB   the input's size (default 64), made by bench/gen_input
#
# Environment: TMPDIR (scratch files), CC (default cc).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
size_mib=64
while [[ $# -gt 0 ]]; do
  case $1 in
    --size) size_mib=$2; shift 2 ;;
    --) shift; break ;;
    -*) sed -n '10,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 64 ;;
    *) break ;;
  esac
done
[[ $# -ge 1 ]] || { echo "usage: bench/instructions.sh [--size MIB] PROGRAM..." >&2; exit 64; }
command -v valgrind >/dev/null || { echo "needs valgrind (apt-get install valgrind)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/nublo-instr.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc=${CC:-cc}
"$cc" -O2 -o "$work/pty_run" "$here/pty_run.c" -lutil
"$cc" -O2 -o "$work/gen_input" "$here/gen_input.c"
bytes=$((size_mib * 1048576))
"$work/gen_input" "$bytes" 1 >"$work/in.txt"
"$cc" -O3 -march=native -o "$work/c_filter" "$here/c_filter.c"
"$work/c_filter" <"$work/in.txt" >"$work/expected.txt"

# The I refs of one run of PROGRAM ARGS under cachegrind, in $work (the
# run on the screen takes short names);
# with "pty" first, the run is on a pseudo-terminal of its own.
i_refs() {
  local on=()
  if [[ $1 == pty ]]; then on=("$work/pty_run" -p 80x25 --); shift; fi
  rm -f "$work/out.txt" "$work/vg.log"
  (cd "$work" && "${on[@]}" taskset -c 0 valgrind --tool=cachegrind --cache-sim=no \
      --cachegrind-out-file=/dev/null --log-file="$work/vg.log" "$@" </dev/null >/dev/null 2>&1) || true
  [[ -z ${NUBLO_INSTR_DEBUG-} ]] || cat "$work/vg.log" >&2
  cmp -s "$work/out.txt" "$work/expected.txt" ||
    { echo "$*: the output differs from the C filter's" >&2; exit 1; }
  sed -n 's/.*I *refs: *\([0-9,]*\).*/\1/p' "$work/vg.log" | tr -d ,
}

printf '%-40s %-7s %14s %10s\n' program run "I refs" "per byte"
declare -A first
for program in "$@"; do
  program=$(readlink -f "$program")
  for pass in 1 2; do
    screen=$(i_refs pty "$program" in.txt out.txt)
    batch=$(i_refs "$program" --batch in.txt out.txt)
    for run in screen batch; do
      refs=${!run}
      per=$(awk -v r="$refs" -v b="$bytes" 'BEGIN { printf "%.4f", r / b }')
      ratio=""
      if [[ -z ${first[$run]-} ]]; then first[$run]=$refs
      else ratio=$(awk -v r="$refs" -v f="${first[$run]}" 'BEGIN { printf " x%.4f", r / f }'); fi
      name="$program#$pass"
      ((${#name} <= 40)) || name=${name: -40}
      printf '%-40s %-7s %14s %10s%s\n' "$name" "$run" "$refs" "$per" "$ratio"
    done
  done
done
