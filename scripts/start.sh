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
ready=$bin/protokoll-sim.ready
rm -f "$ready"
"$sim" --ready-file "$ready" >"$log" 2>&1 &
sim_pid=$!
# Ctrl-C reaches the window, which ends with 130; the device started with & ignores it, and is
# stopped here. The device may be gone already, so nothing in here may fail the script.
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; rm -f "$ready"' EXIT
for _ in $(seq 50); do
    [ -e "$ready" ] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -e "$ready" ]; then
    port='' entry=''
    while IFS='=' read -r key value; do
        case $key in
        port) port=$value ;;
        com) entry=$value ;;
        esac
    done <"$ready"
    echo "The simulated device answers on $port."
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
