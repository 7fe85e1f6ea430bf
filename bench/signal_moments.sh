#!/usr/bin/env bash
# SIGTERM, SIGINT and SIGHUP at seeded random moments of a large copy in a
# pseudo-terminal. After each moment: the output is a prefix of the expected
# result, the terminal's settings are as before, the cursor is shown, and the
# process died by that signal (or ended first, with the whole result).
#
#   bench/signal_moments.sh [count per signal, default 50] [seed, default: from the clock] [MiB, default 64]
#
# Builds the default preset first. Exits non-zero when any moment found a fault.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

count=${1:-50}
seed=${2:-$(date +%s)}
mib=${3:-64}

cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target nublo nublo_signal_moments >/dev/null
exec build/bench/nublo_signal_moments --count="$count" --seed="$seed" --mib="$mib"
