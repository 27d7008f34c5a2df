#!/usr/bin/env bash
# Builds the optimised programs and runs the benchmarks against the simulated device: the
# exchange, the wait, the repaint, the reply times, 1000 presses of protokoll-cli, and the
# start-up beside the same widgets without our code, timed from outside under X11 (a private Xvfb when there is
# no DISPLAY); then protokoll-tap: the time it adds to a byte, 1 MiB each way, the replay of
# what it recorded, and a press through it; then a line another machine serves, through ser2net
# on loopback; then the exchange on the kernel's own serial drivers, a 16550A and an FT232 in
# a QEMU guest, beside a pseudo-terminal. Prints tables of medians; takes about ten minutes.
#   scripts/bench.sh [exchanges [cli-presses]]      scripts/bench.sh startup|tap|net|drivers
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --tests
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target protokoll-bench protokoll-test protokoll-sim \
    protokoll-cli protokoll-tap protokolldriver same-widgets tapbench netbench driverbench
if [ "${1:-}" = tap ]; then
    exec build/bench/bench/tapbench
fi
if [ "${1:-}" = net ]; then
    exec build/bench/bench/netbench
fi
if [ "${1:-}" = drivers ]; then
    exec build/bench/bench/driverbench
fi
if [ -n "${DISPLAY:-}" ]; then
    build/bench/bench/protokoll-bench "$@"
else
    xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench/protokoll-bench "$@"
fi
[ "${1:-}" = startup ] || build/bench/bench/tapbench
[ "${1:-}" = startup ] || build/bench/bench/netbench
[ "${1:-}" = startup ] || build/bench/bench/driverbench
