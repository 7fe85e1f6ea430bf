#!/usr/bin/env bash
# Whole-process costs of NUBLO's batch runs against the plain C filter
# (bench/c_filter.c, built -O3 -march=native), in three cases:
#   small   a 12 KiB file, 200 runs in a row per sample: `nublo --batch
#           small.txt out.txt` against `c_filter < small.txt > out.txt`,
#           out.txt removed before each run of either, outside the clock,
#           so that both write a new file (a shell's > over the last output
#           truncates it, which on ext4 took longer than a run's own copy);
#           wall and CPU per run
#   many    300 files of 2 to 20 KiB: one `nublo --batch -t outn src/*`
#           against 300 runs of `c_filter < src/F > outc/F`; per sample
#   replace the same 300 files with `nublo --batch --replace -t outr src/*`,
#           over the outputs of the run before (a job run again), against
#           `nublo --batch -t outn src/*` into an empty directory: the cost of
#           a flushed new file per output and one flush of the directory
#   bigdir  200 runs of `nublo --batch small.txt DIR/new.txt` (new.txt
#           removed before each run), DIR holding 100,000 entries against
#           DIR empty
#   tree    5,000 files of 1 to 4 KiB in 50 folders mirrored into a new
#           directory, `find -print0 | xargs -0 -n 1000 nublo --batch
#           --parents -t outp` (one run per 1,000 names) against one
#           `nublo --batch --parents -t outf` process per file (xargs -n 1)
#   treecp  the same --parents runs against `xargs -0 -n 1000 cp --parents
#           -t outc`, which copies without cleaning: the file system's own
#           cost of such a tree
# Every run is started by bench/run_many.c, not by a shell. The methods take
# turns round by round (A B, A B, ...), each sample after an untimed sync;
# the ratio between the methods is taken within each round, and its median
# and spread over the rounds are reported with each method's median time
# (bench/batch_report.py makes the tables). Round 0 is an untimed warm-up.
# Every sample's output is checked against the C filter's; any difference
# ends the script with status 1.
#
#   bench/batch_costs.sh [--rounds N] [--quick] [--only CASE,...]
#
#   --rounds N   timed rounds per case (default 11)
#   --quick      3 rounds per case
#   --only LIST  only these cases (small, many, replace, bigdir, tree, treecp)
#
# Environment: NUBLO (the program to measure, default build/nublo of this
# repository; a copy taken at the start is what runs), TMPDIR (scratch
# files; the directories of the bigdir case are kept in
# $TMPDIR/nublo-bench-dirs and reused), CC (default cc).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Prints the usage lines of the comment above; exits with $1 (default 64).
usage() {
  sed -n '34,38p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit "${1:-64}"
}

rounds=11
only=small,many,replace,bigdir,tree,treecp
while (($#)); do
  case $1 in
    --quick) rounds=3 ;;
    --rounds) [[ ${2-} =~ ^[1-9][0-9]*$ ]] || usage; rounds=$2; shift ;;
    --only) [[ ${2-} =~ ^[a-z,]+$ ]] || usage; only=$2; shift ;;
    -h | --help) usage 0 ;;
    *) usage ;;
  esac
  shift
done

nublo=${NUBLO:-$here/../build/nublo}
[[ -x $nublo ]] || { echo "no NUBLO program at $nublo (build it, or set NUBLO)" >&2; exit 1; }
nublo=$(cd "$(dirname "$nublo")" && pwd)/$(basename "$nublo")
# The interpreter itself, not a wrapper such as a pyenv shim.
python=$(python3 -c 'import sys; print(sys.executable)')

runs_per_sample=200
many_files=300
big_entries=100000
tree_folders=50
tree_files_per_folder=100
tree_names_per_run=1000

scratch=$(cd "${TMPDIR:-/tmp}" && pwd)
dirs=$scratch/nublo-bench-dirs
mkdir -p "$dirs"
exec 9>"$dirs/.lock"
flock -n 9 || { echo "another batch_costs.sh is using $dirs" >&2; exit 1; }
big=$dirs/big
empty=$dirs/empty

# Per-run files: the helpers, the inputs, the expected outputs, the results,
# the outputs of the method being measured. The bigdir case's directories
# stay for the next run, without its output.
work=$(mktemp -d "$scratch/nublo-bench-batch.XXXXXX")
results=$work/results.tsv
cleanup() { rm -rf "${work:?}" "$big/new.txt" "$empty/new.txt"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

progress() { printf '%s\n' "$*" >&2; }

# The helpers, and a copy of the program, so that a rebuild during the run
# does not change what is measured.
build_tools() {
  local cc=${CC:-cc} tool
  mkdir "$work/bin"
  cp "$nublo" "$work/bin/nublo"
  for tool in run_many gen_input; do
    "$cc" -O2 -Wall -Wextra -o "$work/bin/$tool" "$here/$tool.c"
  done
  "$cc" -O3 -march=native -Wall -Wextra -o "$work/bin/c_filter" "$here/c_filter.c"
}

# The inputs and their expected outputs, made by the C filter: small.txt
# (seed 1), and src/ with files of sizes spread over 2 to 20 KiB (odd seeds:
# the generator's seed is taken with its lowest bit set).
make_inputs() {
  "$work/bin/gen_input" 12288 1 >small.txt
  small_counts=$("$work/bin/c_filter" -c <small.txt 2>&1 >expected.txt)
  mkdir src expected
  local i name size
  for ((i = 0; i < many_files; i++)); do
    name=$(printf 'f%03d.txt' "$i")
    size=$((2048 + i * 7919 % (20480 - 2048 + 1)))
    "$work/bin/gen_input" "$size" $((2 * i + 3)) >"src/$name"
    "$work/bin/c_filter" <"src/$name" >"expected/$name"
  done
}

# The tree: tree/d00 to tree/d49, each with 100 files of 1 to 4 KiB, the
# expected mirror in expected-tree/tree, and names.list, every file's name
# (NUL after each) as find gives them.
make_tree() {
  local d f size name
  for ((d = 0; d < tree_folders; d++)); do
    mkdir -p "tree/d$(printf '%02d' "$d")" "expected-tree/tree/d$(printf '%02d' "$d")"
    for ((f = 0; f < tree_files_per_folder; f++)); do
      name=tree/d$(printf '%02d' "$d")/f$(printf '%03d' "$f").txt
      size=$((1024 + (d * tree_files_per_folder + f) * 7919 % (3 * 1024 + 1)))
      "$work/bin/gen_input" "$size" $((2 * (d * tree_files_per_folder + f) + 5)) >"$name"
      "$work/bin/c_filter" <"$name" >"expected-tree/$name"
    done
  done
  find tree -type f -print0 >names.list
}

# Whether case $1 is to be run.
wanted() { [[ ,$only, == *,$1,* ]]; }

# The number of entries of directory $1.
entries() { find "$1" -mindepth 1 -maxdepth 1 -printf . | wc -c; }

# Makes $big hold exactly $big_entries empty files, unless it already does,
# and $empty an empty directory.
ensure_dirs() {
  rm -rf "$empty" "$big/new.txt"
  mkdir "$empty"
  if [[ -d $big ]] && (($(entries "$big") == big_entries)); then
    progress "directory $big: reused"
    return
  fi
  progress "directory $big: creating $big_entries entries"
  rm -rf "$big" "$big.new"
  "$python" - "$big.new" "$big_entries" <<'EOF'
import os, sys
path, count = sys.argv[1], int(sys.argv[2])
os.mkdir(path)
for i in range(count):
    os.close(os.open(f"{path}/entry-{i:06d}", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))
EOF
  mv "$big.new" "$big"
}

# Checks that file or directory $2, made by method $1 of case $3, holds the
# expected bytes $4.
check() {
  if ! diff -rq "$4" "$2" >&2; then
    echo "MISMATCH: $3 $1: $2 differs from $4" >&2
    exit 1
  fi
}

# Field $2 of a run_many line $1.
field() { sed -n "s/.*\\<$2=\\([^ ]*\\).*/\\1/p" <<<"$1"; }

# Appends run_many's line $4 as the sample of case $1, round $2, method $3.
record() {
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$(field "$4" runs)" \
    "$(field "$4" wall_s)" "$(field "$4" user_s)" "$(field "$4" sys_s)" >>"$results"
  progress "  $1 round $2/$rounds $3 $(field "$4" wall_s) s"
}

# One sample of case $1, method $2, round $3: the untimed preparation and
# sync, the timed runs, the check of the output.
sample() {
  local case=$1 method=$2 round=$3 line dir
  case $case/$method in
    small/nublo)
      sync
      line=$("$work/bin/run_many" -n "$runs_per_sample" -u out.txt -- "$work/bin/nublo" --batch small.txt out.txt 9>&-)
      check "$method" out.txt "$case" expected.txt
      rm -f out.txt ;;
    small/c)
      sync
      line=$("$work/bin/run_many" -n "$runs_per_sample" -u out.txt -i small.txt -o out.txt -- "$work/bin/c_filter" 9>&-)
      check "$method" out.txt "$case" expected.txt
      rm -f out.txt ;;
    many/nublo)
      rm -rf outn && mkdir outn
      sync
      line=$("$work/bin/run_many" -- "$work/bin/nublo" --batch -t outn src/* 9>&-)
      check "$method" outn "$case" expected ;;
    many/c)
      rm -rf outc && mkdir outc
      sync
      line=$("$work/bin/run_many" -d src outc -- "$work/bin/c_filter" 9>&-)
      check "$method" outc "$case" expected ;;
    replace/replace)
      [[ -d outr ]] || { mkdir outr && "$work/bin/nublo" --batch -t outr src/*; }
      sync
      line=$("$work/bin/run_many" -- "$work/bin/nublo" --batch --replace -t outr src/* 9>&-)
      check "$method" outr "$case" expected ;;
    replace/append)
      rm -rf outn && mkdir outn
      sync
      line=$("$work/bin/run_many" -- "$work/bin/nublo" --batch -t outn src/* 9>&-)
      check "$method" outn "$case" expected ;;
    tree/parents | treecp/parents)
      rm -rf outp && mkdir outp
      sync
      line=$("$work/bin/run_many" -i names.list -- xargs -0 -n "$tree_names_per_run" \
        "$work/bin/nublo" --batch --parents -t outp 9>&-)
      check "$method" outp "$case" expected-tree ;;
    tree/per_file)
      rm -rf outf && mkdir outf
      sync
      line=$("$work/bin/run_many" -i names.list -- xargs -0 -n 1 \
        "$work/bin/nublo" --batch --parents -t outf 9>&-)
      check "$method" outf "$case" expected-tree ;;
    treecp/cp)
      rm -rf outc && mkdir outc
      sync
      line=$("$work/bin/run_many" -i names.list -- xargs -0 -n "$tree_names_per_run" \
        cp --parents -t outc 9>&-)
      check "$method" outc/tree "$case" tree ;;
    bigdir/*)
      dir=$big
      [[ $method == empty ]] && dir=$empty
      sync
      line=$("$work/bin/run_many" -n "$runs_per_sample" -u "$dir/new.txt" -- \
        "$work/bin/nublo" --batch small.txt "$dir/new.txt" 9>&-)
      check "$method" "$dir/new.txt" "$case" expected.txt
      rm -f "$dir/new.txt" ;;
  esac
  record "$case" "$round" "$method" "$line"
}

# The rounds of case $1 with methods $2 and $3 taking turns.
run_case() {
  local round
  for ((round = 0; round <= rounds; round++)); do
    sample "$1" "$2" "$round"
    sample "$1" "$3" "$round"
  done
}

machine() {
  echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
    "$(uname -sr), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) RAM"
  echo "tools: $(${CC:-cc} --version | head -1)"
  echo "scratch: $scratch ($(df -T "$scratch" | awk 'NR == 2 { print $2 }'))"
  echo "bench/: $(git -C "$here" describe --always --dirty 2>/dev/null || echo "not in git")"
  echo "nublo: $nublo, $(stat -c %s "$work/bin/nublo") bytes, measured as a copy in the scratch directory"
  # NUBLO reads the locale's files at its start, so the locale is part of its cost.
  echo "locale: LANG=${LANG-} LC_ALL=${LC_ALL-} LC_CTYPE=${LC_CTYPE-}"
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

# Prints case $1's heading line $2 and its table.
report() {
  echo
  echo "$2; $rounds rounds; load average $load_before before, $(load) after"
  "$python" "$here/batch_report.py" "$results" "$1"
}

started=$(date +%s)
cd "$work"
build_tools
make_inputs
if wanted bigdir; then ensure_dirs; fi
if wanted tree || wanted treecp; then make_tree; fi
machine
echo "each sample after an untimed sync; one untimed warm-up round per case; order A B in every round"
printf 'case\tround\tmethod\truns\twall_s\tuser_s\tsys_s\n' >"$results"

if wanted small; then
  load_before=$(load)
  run_case small nublo c
  report small "small: $(stat -c %s small.txt) bytes ($(tr ' ' , <<<"$small_counts")), $runs_per_sample runs per sample"
fi

if wanted many; then
  load_before=$(load)
  run_case many nublo c
  report many "many: $many_files files, $(du -cb src/* | tail -1 | cut -f1) bytes in all, one sample = one NUBLO process or $many_files C processes"
fi

if wanted replace; then
  load_before=$(load)
  run_case replace replace append
  report replace "replace: the same $many_files files, --replace over the last run's outputs against a run into an empty directory"
fi

if wanted bigdir; then
  load_before=$(load)
  run_case bigdir big empty
  report bigdir "bigdir: $big ($(entries "$big") entries) against $empty, $runs_per_sample runs per sample"
fi

tree_files=$((tree_folders * tree_files_per_folder))
tree_bytes=$(du -cb tree | tail -1 | cut -f1)
if wanted tree; then
  load_before=$(load)
  run_case tree parents per_file
  report tree "tree: $tree_files files in $tree_folders folders, $tree_bytes bytes with the folders, one sample = $((tree_files / tree_names_per_run)) --parents runs or $tree_files processes"
fi

if wanted treecp; then
  load_before=$(load)
  run_case treecp parents cp
  report treecp "treecp: the same tree, $((tree_files / tree_names_per_run)) nublo --parents runs against $((tree_files / tree_names_per_run)) cp --parents runs (no cleaning)"
fi

echo
echo "all outputs checked: identical to the C filter's (cp's: to its input); $(($(date +%s) - started)) s in all"
