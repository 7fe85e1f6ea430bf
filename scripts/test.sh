#!/usr/bin/env bash
# Builds NUBLO and runs every test: unit, end-to-end and package tests, in the
# normal build (preset "default"), with AddressSanitizer and
# UndefinedBehaviorSanitizer (preset "sanitize") and as the Debian package is
# built (preset "package"); then a short, repeatable run of each fuzz target
# over its corpus (preset "fuzz", built with clang). Installs the tools and
# libraries the tests need when they are missing (Debian or Ubuntu); a test
# library that is still missing then fails the configure step.
# NUBLO_JOBS sets the parallel jobs (default: the number of CPUs).
# Exits non-zero when anything fails.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Debian packages the build and the tests need; make drives CMake's build;
# clang and its runtime libraries (libFuzzer, the sanitizers; libclang-rt-dev
# follows the default clang, on Debian 12 libclang-rt-14-dev) build the fuzz
# targets; lintian checks the package; jq reads the batch report in the
# end-to-end tests; debhelper builds the package from debian/; locales has
# the sources localedef makes an ISO 8859-1 locale from; GNU parallel runs
# the README's recipe for many machines; mount covers /proc for the
# end-to-end tests of a run where it is not mounted; valgrind counts the
# instructions of bench/instructions.sh.
packages=(cmake make g++ clang-format pkg-config libvterm-dev libgtest-dev libbenchmark-dev groff-base mandoc
          dpkg-dev file lintian clang libclang-rt-dev jq debhelper locales parallel mount valgrind)

say() { printf '==> %s\n' "$*"; }

missing_packages() {
  local p
  for p in "${packages[@]}"; do
    if [[ $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true) != "install ok installed" ]]; then
      printf '%s\n' "$p"
    fi
  done
}

# Runs a command as root: directly, or through sudo (without a password
# prompt when there is no terminal to answer it).
as_root() {
  if [[ $(id -u) -eq 0 ]]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    if [[ -t 0 ]]; then sudo "$@"; else sudo -n "$@"; fi
  else
    return 1
  fi
}

install_missing() {
  if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
    # Not a Debian system: check the tools themselves and say what is needed.
    local tool
    for tool in cmake make g++ clang++ pkg-config; do
      command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; return 1; }
    done
    pkg-config --exists vterm || { echo "missing: libvterm (pkg-config vterm)" >&2; return 1; }
    return 0
  fi
  local missing
  mapfile -t missing < <(missing_packages)
  if [[ ${#missing[@]} -eq 0 ]]; then
    say "build dependencies present"
    return 0
  fi
  say "installing: ${missing[*]}"
  if ! as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q ||
     ! as_root env DEBIAN_FRONTEND=noninteractive \
         apt-get install -y -q --no-install-recommends "${missing[@]}"; then
    echo "cannot install the build dependencies; as root, run:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    return 1
  fi
}

install_missing

# The folders are floors: no include may point upward.
say "layers"
bash scripts/check-layers.sh
# Every wait for a descriptor is the one wait: no poll above the system floor.
say "waits"
bash scripts/check-waits.sh
# Every source is laid out as .clang-format says.
say "format"
bash scripts/check-format.sh

jobs=${NUBLO_JOBS:-$(nproc)}
results=()
failed=0

# Configures, builds and tests one preset; records one line for the summary.
run_preset() {
  local preset=$1 log
  log=$(mktemp)
  say "[$preset] configure"
  if ! cmake --preset "$preset" -DNUBLO_TESTS_REQUIRED=ON; then
    results+=("$preset: configure FAILED"); failed=1; return
  fi
  say "[$preset] build"
  if ! cmake --build --preset "$preset" -j"$jobs"; then
    results+=("$preset: build FAILED"); failed=1; return
  fi
  say "[$preset] test"
  local status=0
  ctest --preset "$preset" -j"$jobs" --no-tests=error 2>&1 | tee "$log" || status=$?
  local summary
  summary=$(grep -E 'tests passed|No tests were found' "$log" | tail -n 1 || true)
  rm -f "$log"
  if [[ $status -ne 0 ]]; then
    results+=("$preset: tests FAILED (${summary:-no summary})"); failed=1
  else
    results+=("$preset: ${summary:-tests passed}")
  fi
}

run_preset default
run_preset sanitize
run_preset package
run_preset fuzz

echo
say "summary"
for line in "${results[@]}"; do echo "    $line"; done
if [[ $failed -ne 0 ]]; then
  say "FAILED"
  exit 1
fi
say "all tests passed"
