#!/usr/bin/env bash
# `nublo --batch IN OUT`, a file into a file, against the floor of any
# filter that reads each byte: bench/two_thread_copy.c, an unfiltered copy
# with one thread reading and one writing, blocks of 512 KiB in a ring of
# four, built -O3 -march=native. Beside them, for scale: the same copy on
# one thread (`two_thread_copy -n 1`: read a block, write it), the C filter
# (bench/c_filter.c, one thread, `c_filter <IN >OUT`) and cat (`cat IN
# >OUT`, which copies in the kernel). Each run is started by bench/pty_run
# (no shell, but for the C filter's and cat's redirections), in a session
# of its own with no terminal; wall time, CPU time of every thread, peak
# memory. The methods take turns round by round (batch floor one c cat,
# batch floor one c cat, ...), each run after an untimed removal of the last
# output, an untimed sync and an untimed touch of fresh memory; the ratios
# are taken within each round and their median and spread (min-max) over
# the rounds are printed, with each method's median wall and CPU seconds.
# Round 0 is an untimed warm-up. The batch run reads ahead and writes behind
# on two helper threads only while the machine has CPUs to spare: a round
# whose batch run took more CPU time than 1.3 times its wall time is counted
# as one where the helpers ran. The batch run's output is checked against
# the C filter's bytes, the copies' and cat's against the input; any
# difference ends the script with status 1.
#
#   bench/batch_floor.sh [--rounds N] [--size MIB] [--methods LIST]
#
#   --rounds N      timed rounds (default 9)
#   --size MIB      the input's size in MiB (default 1024)
#   --methods LIST  comma-separated, from batch,floor,one,c,cat; batch and
#                   floor are always run (default all)
#
# Environment: NUBLO (the program to measure, default build/nublo of this
# repository; a copy taken at the start is what runs), FLOOR_ARGS (options
# for the floor's two_thread_copy, e.g. "-s 0" or "-b 128 -n 8"), TMPDIR
# (scratch files), CC (default cc).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

usage() {
  sed -n '23,28p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit "${1:-64}"
}

rounds=9
size_mib=1024
methods=batch,floor,one,c,cat
while (($#)); do
  case $1 in
    --rounds) [[ ${2-} =~ ^[1-9][0-9]*$ ]] || usage; rounds=$2; shift ;;
    --size) [[ ${2-} =~ ^[1-9][0-9]*$ ]] || usage; size_mib=$2; shift ;;
    --methods) [[ ${2-} =~ ^[a-z,]+$ ]] || usage; methods=$2; shift ;;
    -h | --help) usage 0 ;;
    *) usage ;;
  esac
  shift
done
method_list=(batch floor)
for method in one c cat; do [[ ,$methods, == *,$method,* ]] && method_list+=("$method"); done

work=$(mktemp -d "${TMPDIR:-/tmp}/nublo-floor.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc=${CC:-cc}
"$cc" -O3 -march=native -Wall -Wextra -pthread -o "$work/two_thread_copy" "$here/two_thread_copy.c"
"$cc" -O3 -march=native -o "$work/c_filter" "$here/c_filter.c"
"$cc" -O2 -o "$work/pty_run" "$here/pty_run.c" -lutil
"$cc" -O2 -o "$work/gen_input" "$here/gen_input.c"
"$cc" -O2 -o "$work/warm_memory" "$here/warm_memory.c"
cp "${NUBLO:-$here/../build/nublo}" "$work/nublo"
read -r -a floor_args <<<"${FLOOR_ARGS:-}"

size=$((size_mib << 20))
"$work/gen_input" "$size" 6 >"$work/in.txt"
"$work/c_filter" <"$work/in.txt" >"$work/expected.txt"

# Sets cmd to the pty_run arguments of method $1; every run writes
# $work/out.txt, its names relative to $work, where every run starts.
method_command() {
  case $1 in
    batch) cmd=(-s -- "$work/nublo" --batch in.txt out.txt) ;;
    floor) cmd=(-s -- "$work/two_thread_copy" "${floor_args[@]}" in.txt out.txt) ;;
    one) cmd=(-s -- "$work/two_thread_copy" -n 1 in.txt out.txt) ;;
    c) cmd=(-s -- sh -c '"$1" <in.txt >out.txt' sh "$work/c_filter") ;;
    cat) cmd=(-s -- sh -c 'cat in.txt >out.txt') ;;
  esac
}

# One run of method $1; prints "wall cpu maxrss_kib".
run_once() {
  local method=$1 line reference=$work/expected.txt
  method_command "$method"
  rm -f "$work/out.txt"
  sync
  "$work/warm_memory" $((size + size / 4 + (16 << 20)))
  if ! line=$("$work/pty_run" -C "$work" -t 600 "${cmd[@]}"); then
    echo "FAILED: $method: $line" >&2
    exit 1
  fi
  [[ $method == floor || $method == one || $method == cat ]] && reference=$work/in.txt
  if ! cmp -s "$reference" "$work/out.txt"; then
    echo "MISMATCH: $method" >&2
    exit 1
  fi
  awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
         printf "%s %.6f %s\n", v["wall_s"], v["user_s"] + v["sys_s"], v["maxrss_kib"] }' <<<"$line"
}

# Median and spread of the numbers on standard input: "median (min-max)",
# with $1 decimals.
summary() {
  sort -g | awk -v d="${1:-2}" '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    f = "%." d "f (%." d "f-%." d "f)"; printf f, m, v[1], v[NR] }'
}

echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
  "$(uname -sr); scratch $(df -T "$work" | awk 'NR == 2 { print $2 }'); input ${size_mib} MiB," \
  "$rounds rounds; floor ${FLOOR_ARGS:-(defaults)}; load $(cut -d' ' -f1-3 /proc/loadavg)"
# Per round: the ratios, then the batch run's and the floor's wall and CPU
# seconds, the batch run's peak memory, the one-thread copy's wall seconds.
: >"$work/rounds"
for ((round = 0; round <= rounds; round++)); do
  declare -A wall=() cpu=() rss=()
  for method in "${method_list[@]}"; do
    read -r wall[$method] cpu[$method] rss[$method] < <(run_once "$method")
  done
  ((round == 0)) && continue
  awk -v bw="${wall[batch]}" -v fw="${wall[floor]}" -v bc="${cpu[batch]}" -v fc="${cpu[floor]}" \
    -v ow="${wall[one]:-0}" -v cw="${wall[c]:-0}" -v tw="${wall[cat]:-0}" -v br="${rss[batch]}" \
    'BEGIN { printf "%f %f %f %f %f %f %f %f %f %f %d %f %f\n", bw / fw, bc / fc,
             ow ? bw / ow : 0, cw ? bw / cw : 0, tw ? bw / tw : 0, tw ? fw / tw : 0,
             bw, fw, bc, fc, br, ow, bc / bw }' >>"$work/rounds"
  line="round $round:"
  for method in "${method_list[@]}"; do line+=" $method ${wall[$method]} s (CPU ${cpu[$method]})"; done
  echo "$line" >&2
done
column() { cut -d' ' -f"$1" "$work/rounds" | summary "${2:-2}"; }
has() { [[ -n ${wall[$1]-} ]]; }
echo "batch/floor wall     $(column 1)"
echo "batch/floor CPU      $(column 2)"
if has one; then echo "batch/one-thread     $(column 3)"; fi
if has c; then echo "batch/C wall         $(column 4)"; fi
if has cat; then echo "batch/cat wall       $(column 5)"; echo "floor/cat wall       $(column 6)"; fi
echo "batch wall s         $(column 7 3)   CPU s $(column 9 3)"
echo "floor wall s         $(column 8 3)   CPU s $(column 10 3)"
if has one; then echo "one-thread wall s    $(column 12 3)"; fi
echo "batch CPU/wall       $(column 13)   helpers ran in" \
  "$(awk '$13 > 1.3' "$work/rounds" | wc -l) of $rounds rounds"
echo "batch peak KiB       $(cut -d' ' -f11 "$work/rounds" | sort -n | tail -1)"
echo "load after           $(cut -d' ' -f1-3 /proc/loadavg)"
