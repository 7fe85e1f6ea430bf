#!/usr/bin/env bash
# An input longer than 2^31 - 1 bytes (a sparse file): the copy ends with 63,
# "Bad record number", after copying every byte before the limit. Copies and
# writes about 2 GiB, so it takes minutes and needs 2 GiB free in the
# temporary directory.
#
# Builds the default preset first. Exits non-zero when the test fails.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target nublo nublo_large_input >/dev/null
exec build/bench/nublo_large_input "$@"
