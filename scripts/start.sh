#!/usr/bin/env bash
# Installs what is missing, builds the tool and the simulated device, starts the device on a
# virtual port and then the tool. Closing the window stops the device.
# Root gets the virtual port /dev/ttyV0; any other user gets it in $XDG_RUNTIME_DIR/protokoll-test.
# PROTOKOLL_NO_SIM=1 starts the tool alone, for a real device.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

bin=build/release
tool=$bin/src/window/protokoll-test
sim=$bin/tools/sim/protokoll-sim

if [ "${PROTOKOLL_NO_SIM:-0}" = 1 ]; then
    exec "$tool"
fi

# The device's traffic stays in the build folder for a look afterwards; nothing goes to /tmp.
log=$bin/protokoll-sim.log
"$sim" >"$log" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null' EXIT
for _ in $(seq 50); do
    grep -q "serving" "$log" && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$sim_pid" 2>/dev/null; then
    sed -n '1s/^protokoll-sim: //p' "$log"
    entry=$(sed -n '1s/.*the tool lists it as \(COM[0-9]*\).*/\1/p' "$log")
    if [ -n "$entry" ]; then
        echo "Choose $entry in the window's Comport group; the window starts on COM1."
    fi
    echo "The device's traffic: $log"
else
    echo "The simulated device did not start:"
    cat "$log"
    echo "Starting the tool alone."
fi
"$tool"
