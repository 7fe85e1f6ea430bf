#!/usr/bin/env bash
# Whole-process comparison of `nublo --batch` in each place a script puts
# it, against the plain C filter (bench/c_filter.c, built -O3 -march=native)
# and cat in the same place, with the run on the screen beside them where
# it runs (file into file, on an 80x25 pseudo-terminal):
#   file       a file into a file: the names given, the C filter and cat
#              reading and writing them by redirection
#   to-pipe    a file into a pipe: `nublo --batch IN - | cat >OUT`
#   pipe-pipe  from a pipe into a pipe: `cat IN | nublo --batch - - | cat >OUT`
#   from-pipe  from a pipe into a file: `cat IN | nublo --batch - OUT`
#   proc       /proc/kallsyms (a file whose size is 0 when it is opened)
#              into a file
# Each run is measured by bench/pty_run (wall time; CPU time of every
# process of the pipeline; peak memory). The methods take turns round by
# round (batch c cat [screen], batch c cat [screen], ...), each run after
# an untimed sync and an untimed touch of fresh memory; the ratios are taken
# within each round and their median and spread (min-max) over the rounds
# are printed. Round 0 is an untimed warm-up. Every output is checked
# against the C filter's bytes (cat's against its input); any difference
# ends the script with status 1.
#
#   bench/batch_places.sh [--rounds N] [--size MIB] [--places LIST]
#
#   --rounds N     timed rounds per place (default 7)
#   --size MIB     the input's size in MiB (default 256)
#   --places LIST  comma-separated, from file,to-pipe,pipe-pipe,from-pipe,proc
#                  (default all)
#
# Environment: NUBLO (the program to measure, default build/nublo of this
# repository; a copy taken at the start is what runs), TMPDIR (scratch
# files), CC (default cc).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

usage() {
  sed -n '25,31p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit "${1:-64}"
}

rounds=7
size_mib=256
places=file,to-pipe,pipe-pipe,from-pipe,proc
while (($#)); do
  case $1 in
    --rounds) [[ ${2-} =~ ^[1-9][0-9]*$ ]] || usage; rounds=$2; shift ;;
    --size) [[ ${2-} =~ ^[1-9][0-9]*$ ]] || usage; size_mib=$2; shift ;;
    --places) [[ -n ${2-} ]] || usage; places=$2; shift ;;
    -h | --help) usage 0 ;;
    *) usage ;;
  esac
  shift
done

work=$(mktemp -d "${TMPDIR:-/tmp}/nublo-places.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc=${CC:-cc}
"$cc" -O3 -march=native -o "$work/c_filter" "$here/c_filter.c"
"$cc" -O2 -o "$work/pty_run" "$here/pty_run.c" -lutil
"$cc" -O2 -o "$work/gen_input" "$here/gen_input.c"
"$cc" -O2 -o "$work/warm_memory" "$here/warm_memory.c"
cp "${NUBLO:-$here/../build/nublo}" "$work/nublo"

size=$((size_mib << 20))
"$work/gen_input" "$size" 6 >"$work/in.txt"
"$work/c_filter" <"$work/in.txt" >"$work/expected.txt"

# Sets cmd to the pty_run arguments of method $1 in place $2; every run
# writes $work/out.txt.
method_command() {
  local method=$1 place=$2
  # Names relative to $work, where every run starts: the run on the screen
  # takes its names as a user types them.
  local n=$work/nublo c=$work/c_filter in=in.txt out=out.txt
  [[ $place == proc ]] && in=/proc/kallsyms
  case $place:$method in
    file:batch | proc:batch) cmd=(-s -- "$n" --batch "$in" "$out") ;;
    file:c | proc:c) cmd=(-s -- sh -c '"$1" <"$2" >"$3"' sh "$c" "$in" "$out") ;;
    file:cat | proc:cat) cmd=(-s -- sh -c 'cat "$1" >"$2"' sh "$in" "$out") ;;
    file:screen) cmd=(-p 80x25 -- env -u LC_ALL -u LC_CTYPE TERM=xterm-256color LANG=C.UTF-8
                      "$n" "$in" "$out") ;;
    to-pipe:batch) cmd=(-s -- sh -c '"$1" --batch "$2" - | cat >"$3"' sh "$n" "$in" "$out") ;;
    to-pipe:c) cmd=(-s -- sh -c '"$1" <"$2" | cat >"$3"' sh "$c" "$in" "$out") ;;
    to-pipe:cat) cmd=(-s -- sh -c 'cat "$1" | cat >"$2"' sh "$in" "$out") ;;
    pipe-pipe:batch) cmd=(-s -- sh -c 'cat "$2" | "$1" --batch - - | cat >"$3"' sh "$n" "$in" "$out") ;;
    pipe-pipe:c) cmd=(-s -- sh -c 'cat "$2" | "$1" | cat >"$3"' sh "$c" "$in" "$out") ;;
    pipe-pipe:cat) cmd=(-s -- sh -c 'cat "$1" | cat | cat >"$2"' sh "$in" "$out") ;;
    from-pipe:batch) cmd=(-s -- sh -c 'cat "$2" | "$1" --batch - "$3"' sh "$n" "$in" "$out") ;;
    from-pipe:c) cmd=(-s -- sh -c 'cat "$2" | "$1" >"$3"' sh "$c" "$in" "$out") ;;
    from-pipe:cat) cmd=(-s -- sh -c 'cat "$1" | cat >"$2"' sh "$in" "$out") ;;
  esac
}

# Checks $work/out.txt after method $1 in place $2. /proc/kallsyms is read
# again and filtered for the reference, since it is made anew at each read.
check_output() {
  local method=$1 place=$2 reference=$work/expected.txt
  if [[ $place == proc ]]; then
    reference=$work/proc_reference.txt
    if [[ $method == cat ]]; then cat /proc/kallsyms >"$reference"; else
      "$work/c_filter" </proc/kallsyms >"$reference"; fi
  elif [[ $method == cat ]]; then
    reference=$work/in.txt
  fi
  if ! cmp -s "$reference" "$work/out.txt"; then
    echo "MISMATCH: $method in $place" >&2
    exit 1
  fi
}

# One run; prints "wall cpu maxrss_kib".
run_once() {
  local method=$1 place=$2
  method_command "$method" "$place"
  rm -f "$work/out.txt"
  sync
  "$work/warm_memory" $((size + size / 4 + (16 << 20)))
  local line
  if ! line=$("$work/pty_run" -C "$work" -t 300 "${cmd[@]}"); then
    echo "FAILED: $method in $place: $line" >&2
    exit 1
  fi
  check_output "$method" "$place"
  awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
         printf "%s %.6f %s\n", v["wall_s"], v["user_s"] + v["sys_s"], v["maxrss_kib"] }' <<<"$line"
}

# Median and spread of the numbers on standard input: "median (min-max)".
summary() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'
}

echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
  "$(uname -sr); input ${size_mib} MiB, $rounds rounds"
printf '%-10s %-22s %-22s %-22s %-22s %-22s %s\n' place "batch/C wall" "batch/cat wall" \
  "batch/C cpu" "screen/C wall" "screen/cat wall" "batch peak KiB"
IFS=, read -r -a place_list <<<"$places"
for place in "${place_list[@]}"; do
  methods=(batch c cat)
  [[ $place == file ]] && methods+=(screen)
  : >"$work/ratios"
  for ((round = 0; round <= rounds; round++)); do
    declare -A wall=() cpu=() rss=()
    for method in "${methods[@]}"; do
      read -r wall[$method] cpu[$method] rss[$method] < <(run_once "$method" "$place")
    done
    ((round == 0)) && continue
    awk -v bw="${wall[batch]}" -v cw="${wall[c]}" -v tw="${wall[cat]}" -v bc="${cpu[batch]}" \
      -v cc="${cpu[c]}" -v sw="${wall[screen]:-0}" -v br="${rss[batch]}" \
      'BEGIN { printf "%f %f %f %f %f %d\n", bw / cw, bw / tw, bc / cc, sw / cw, sw / tw, br }' \
      >>"$work/ratios"
  done
  cols=()
  for k in 1 2 3 4 5; do
    if [[ $place != file && ( $k == 4 || $k == 5 ) ]]; then cols+=("-"); continue; fi
    cols+=("$(cut -d' ' -f$k "$work/ratios" | summary)")
  done
  peak=$(cut -d' ' -f6 "$work/ratios" | sort -n | tail -1)
  printf '%-10s %-22s %-22s %-22s %-22s %-22s %s\n' "$place" "${cols[@]}" "$peak"
done
