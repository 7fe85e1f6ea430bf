#!/usr/bin/env bash
# Where the time of a small batch run goes, beside the C filter's: each run
# is started by bench/timed_spawn.c with bench/call_timeline.c loaded into
# it (LD_PRELOAD), which splits the run at its own initialiser (after the
# loader and the C library's start), at main's start and at exit, and times
# every call into the C library in between. The methods, in turn round by
# round after an untimed removal of the output and an untimed sync:
#   nothing   a C program whose main returns 0: the cost of any process
#   c         bench/c_filter.c (-O3 -march=native), `c_filter <small.txt
#             >out.txt`, out.txt new (standard output is opened by the
#             spawn, before the program starts)
#   version   `nublo --version`, into /dev/null: NUBLO's start and end
#   batch     `nublo --batch small.txt out.txt`, out.txt new
# For each, the medians over the rounds of: spawn to the library's start
# (exec, loading, relocation), from there to main (the program's own
# initialisers), main to exit, exit to the reaping, the whole, and the
# calls into the C library from main to exit (their number and the time in
# them). With valgrind, the instructions of one run of the batch run and of
# the C filter (built -O3 for the baseline x86-64, which valgrind runs).
# Every output is checked against the C filter's.
#
#   bench/startup_profile.sh [--rounds N]
#
# Environment: NUBLO (default build/nublo of this repository; a copy taken
# at the start is what runs), TMPDIR, CC (default cc).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
rounds=21
while (($#)); do
  case $1 in
    --rounds) [[ ${2-} =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [--rounds N]" >&2; exit 64; }
              rounds=$2; shift ;;
    *) echo "usage: $0 [--rounds N]" >&2; exit 64 ;;
  esac
  shift
done

work=$(mktemp -d "${TMPDIR:-/tmp}/nublo-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc=${CC:-cc}
"$cc" -O2 -Wall -Wextra -shared -fPIC -o "$work/call_timeline.so" "$here/call_timeline.c" -ldl
"$cc" -O2 -Wall -Wextra -o "$work/timed_spawn" "$here/timed_spawn.c"
"$cc" -O2 -o "$work/gen_input" "$here/gen_input.c"
"$cc" -O3 -march=native -o "$work/c_filter" "$here/c_filter.c"
printf 'int main(void) { return 0; }\n' >"$work/nothing.c"
"$cc" -O2 -o "$work/nothing" "$work/nothing.c"
cp "${NUBLO:-$here/../build/nublo}" "$work/nublo"
cd "$work"
./gen_input 12288 1 >small.txt
./c_filter <small.txt >expected.txt

# One run of method $1: prints "to_init init_to_main main_to_exit
# exit_to_reaped total calls call_us".
run_once() {
  local report cmd=()
  rm -f out.txt
  sync
  case $1 in
    nothing) cmd=(./nothing) ;;
    c) cmd=(-i small.txt -o out.txt -- ./c_filter) ;;
    version) cmd=(./nublo --version) ;;
    batch) cmd=(./nublo --batch small.txt out.txt) ;;
  esac
  [[ ${cmd[0]} == -i ]] || cmd=(-- "${cmd[@]}")
  report=$(./timed_spawn -p "$work/call_timeline.so" "${cmd[@]}" 2>&1 >/dev/null)
  if [[ $1 == c || $1 == batch ]] && ! cmp -s out.txt expected.txt; then
    echo "MISMATCH: $1" >&2
    exit 1
  fi
  awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] } }
       END { if (v["status"] != 0) exit 1
             printf "%s %s %s %s %s %s %s\n", v["spawn_us"], v["init_us"],
                    v["exit_us"] - v["main_us"], v["reaped_us"] - v["printed_us"],
                    v["reaped_us"] - (v["printed_us"] - v["exit_us"]), v["calls"], v["call_us"] }' \
    <<<"$report" || { echo "FAILED: $1: $report" >&2; exit 1; }
}

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.1f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

methods=(nothing c version batch)
for method in "${methods[@]}"; do : >"$method.rows"; done
for ((round = 0; round <= rounds; round++)); do
  for method in "${methods[@]}"; do
    row=$(run_once "$method")
    ((round > 0)) && echo "$row" >>"$method.rows"
  done
done

echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
  "$(uname -sr); $rounds rounds; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "medians in microseconds; a 12 KiB file, every output new"
printf '%-8s %10s %12s %12s %14s %8s %6s %9s\n' method "to start" "start-main" "main-exit" \
  "exit-reaped" total calls "in calls"
for method in "${methods[@]}"; do
  cols=()
  for k in 1 2 3 4 5 6 7; do cols+=("$(cut -d' ' -f$k "$method.rows" | median)"); done
  printf '%-8s %10s %12s %12s %14s %8s %6.0f %9s\n' "$method" "${cols[@]}"
done

if command -v valgrind >/dev/null; then
  "$cc" -O3 -o c_filter_base "$here/c_filter.c"
  count() { valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null "$@" 2>&1 \
              >/dev/null </dev/null | sed -n 's/.*I *refs: *//p'; }
  rm -f out.txt
  echo "instructions, one run: batch $(count ./nublo --batch small.txt out.txt)," \
    "C filter (-O3) $(valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null \
      ./c_filter_base <small.txt 2>&1 >/dev/null | sed -n 's/.*I *refs: *//p')"
fi
