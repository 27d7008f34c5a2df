#!/usr/bin/env bash
# Builds and runs the soak: 2000 exchanges against the simulated device with its faults mixed
# in, at most 15 minutes (arguments: exchanges, seconds).
# Then fuzzes the result line's formatting.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --tests
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target protokoll-soak protokoll-sim fuzz-resultline
build/dev/bench/protokoll-soak "${1:-2000}" "${2:-900}"
build/dev/bench/fuzz-resultline 200000
