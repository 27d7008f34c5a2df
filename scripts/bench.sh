#!/usr/bin/env bash
# Builds and runs the benchmarks against the simulated device (needs root for its virtual
# ports in /dev). Prints a table of medians; takes about a minute.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target protokoll-bench protokoll-test protokoll-sim protokolldriver
build/dev/bench/protokoll-bench "$@"
