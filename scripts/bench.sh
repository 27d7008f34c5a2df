#!/usr/bin/env bash
# Builds the optimised programs and runs the benchmarks against the simulated device: the
# exchange, the wait, the repaint, the reply times, 1000 presses of protokoll-cli, and the
# start-up beside a bare Qt window, timed from outside under X11 (a private Xvfb when there is
# no DISPLAY). Prints a table of medians; takes about four minutes.
#   scripts/bench.sh [exchanges [cli-presses]]      scripts/bench.sh startup
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --tests
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target protokoll-bench protokoll-test protokoll-sim \
    protokoll-cli protokolldriver bare-window
if [ -n "${DISPLAY:-}" ]; then
    build/bench/bench/protokoll-bench "$@"
else
    xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench/protokoll-bench "$@"
fi
