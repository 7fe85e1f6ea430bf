#!/usr/bin/env bash
# Runs CTest on a build tree inside a pseudo-terminal of its own, made by
# script(1) and standing for the terminal of a developer who runs the tests,
# and checks that the tests leave that terminal as they found it: nothing
# written to it (CTest's own output goes to a file), its settings (stty -g)
# the same after the run as before. A test that runs the program on the
# controlling terminal, which clears the screen and leaves the cursor on its
# last row, fails it.
#
#   terminal_test.sh CTEST BUILD_DIR [CTEST_ARGUMENTS...]
#
# Exits 0 when the terminal is untouched and the tests pass, 1 otherwise, 77
# when script(1) or stty is not installed.
set -euo pipefail

begin='--- the tests start ---'
end='--- the tests have ended ---'

# Inside the pseudo-terminal: the settings before and after, the markers
# around the run, CTest's output into its log. Standard input stays the
# terminal, as it is for a developer.
if [[ ${1:-} == --inside ]]; then
  state=$2 ctest=$3 build=$4
  shift 4
  stty -g >"$state/before"
  printf '%s\n' "$begin"
  status=0
  "$ctest" --test-dir "$build" "$@" >"$state/ctest.log" 2>&1 || status=$?
  printf '%s\n' "$end"
  stty -g >"$state/after"
  exit "$status"
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ $# -ge 2 ]] || fail "usage: $0 CTEST BUILD_DIR [CTEST_ARGUMENTS...]"
for tool in script stty; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done

state=$(mktemp -d "${TMPDIR:-/tmp}/nublo-terminal.XXXXXX")
trap 'rm -rf "$state"' EXIT
command=$(printf '%q ' bash "${BASH_SOURCE[0]}" --inside "$state" "$@")
status=0
script -q -e -c "$command" "$state/typescript" </dev/null >/dev/null || status=$?

[[ -s $state/before && -s $state/after ]] || fail "the run in the pseudo-terminal did not start: $(cat -v "$state/typescript")"
if [[ $status -ne 0 ]]; then
  cat "$state/ctest.log"
  fail "the tests failed in the pseudo-terminal (status $status)"
fi
# What reached the terminal between the markers (the line end after the
# first written as the terminal writes it).
written=$(<"$state/typescript")
[[ $written == *"$begin"*"$end"* ]] || fail "the markers are not in what the terminal received: $(cat -v "$state/typescript")"
written=${written#*"$begin"$'\r\n'}
written=${written%%"$end"*}
[[ -z $written ]] || fail "the tests wrote to the terminal: $(cat -v <<<"$written")"
[[ $(<"$state/before") == "$(<"$state/after")" ]] ||
  fail "the terminal's settings changed from $(<"$state/before") to $(<"$state/after")"
echo "the terminal is untouched by: $1 --test-dir ${*:2}"
