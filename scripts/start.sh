#!/usr/bin/env bash
# Installs what is missing, builds the tool and the simulated device, starts the device on a
# virtual port and then the tool. Closing the window stops the device.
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
if [ ! -w /dev ]; then
    echo "The simulated device needs root to create its virtual port /dev/ttyV0:"
    echo "  sudo $sim &"
    echo "Starting the tool alone."
    exec "$tool"
fi

log=$(mktemp)
"$sim" --link /dev/ttyV0 >"$log" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; rm -f "$log"' EXIT
for _ in $(seq 50); do
    grep -q "lists it as\|only links" "$log" && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$sim_pid" 2>/dev/null; then
    sed -n 's/^protokoll-sim: //p' "$log"
    echo "Choose that entry in the window's Comport group. The device's traffic: $log"
else
    echo "The simulated device did not start:"
    cat "$log"
    echo "Starting the tool alone."
fi
"$tool"
