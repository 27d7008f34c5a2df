#!/usr/bin/env bash
# scripts/start.sh ended by Ctrl-C, as a terminal sends it: SIGINT to its whole process group.
# It must end with 130, with the simulated device stopped and nothing left behind. The script
# runs in a scratch copy of the tree whose build and set-up steps are stand-ins, and whose
# programs are the test build's, the device's port in the scratch folder.
#   start_test.sh SOURCE_DIR TOOL SIM
set -euo pipefail
source_dir=$1 tool=$2 sim=$3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/scripts" "$scratch/bin" "$scratch/build/release/src/window" \
    "$scratch/build/release/tools/sim" "$scratch/runtime"
chmod 700 "$scratch/runtime"
cp "$source_dir/scripts/start.sh" "$scratch/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$scratch/scripts/setup.sh"
printf '#!/bin/sh\nexit 0\n' >"$scratch/bin/cmake"
ln -s "$tool" "$scratch/build/release/src/window/protokoll-test"
printf '#!/bin/sh\nexec "%s" --link "%s" "$@"\n' "$sim" "$scratch/ttyV0" \
    >"$scratch/build/release/tools/sim/protokoll-sim"
chmod +x "$scratch/scripts/"*.sh "$scratch/bin/cmake" "$scratch/build/release/tools/sim/protokoll-sim"

export PATH="$scratch/bin:$PATH" XDG_RUNTIME_DIR="$scratch/runtime" QT_QPA_PLATFORM=offscreen
# A command started with & ignores SIGINT; a terminal's foreground job does not.
setsid perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV' "$scratch/scripts/start.sh" \
    >"$scratch/out" 2>&1 </dev/null &
leader=$!
for _ in $(seq 100); do
    grep -q 'answers on' "$scratch/out" 2>/dev/null && pgrep -f -s "$leader" protokoll-test >/dev/null && break
    sleep 0.1
done
if ! grep -q 'answers on' "$scratch/out"; then
    echo "start.sh did not start the device:"; cat "$scratch/out"; exit 1
fi
sleep 0.5 # the window's event loop is up
kill -INT -- "-$leader"
for _ in $(seq 100); do
    kill -0 "$leader" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$leader" 2>/dev/null; then
    echo "start.sh did not end within ten seconds of Ctrl-C:"; pgrep -a -s "$leader"
    pkill -KILL -s "$leader"; cat "$scratch/out"; exit 1
fi
status=0
wait "$leader" || status=$?

failed=0
[ "$status" = 130 ] || { echo "start.sh ended with $status, not 130"; failed=1; }
[ ! -e "$scratch/build/release/protokoll-sim.ready" ] || { echo "the ready file was left"; failed=1; }
[ ! -e "$scratch/ttyV0" ] && [ ! -L "$scratch/ttyV0" ] || { echo "the device's port was left"; failed=1; }
if pgrep -s "$leader" >/dev/null; then
    echo "left running:"; pgrep -a -s "$leader"; pkill -KILL -s "$leader"; failed=1
fi
[ "$failed" = 0 ] || { cat "$scratch/out"; exit 1; }
echo "start.sh ended with 130 on Ctrl-C and left nothing behind"
