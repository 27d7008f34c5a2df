#!/usr/bin/env bash
# A far line for the tests: two network namespaces, the bench's (NAME-bench, 10.77.0.2) and the
# tester's (NAME-desk, 10.77.0.1), joined through a third (NAME-wire) in which vde's wirefilter
# delays every frame by HALF_MS each way. Nothing of it touches the machine's own network.
#   farline.sh up NAME HALF_MS DIR | down NAME DIR
set -euo pipefail
cmd=$1 name=$2
if [ "$cmd" = up ]; then
    half=$3 dir=$4
    mkdir -p "$dir"
    for ns in desk bench wire; do ip netns add "$name-$ns"; done
    # Made in the machine's namespace before they move: names of this line's own.
    tag=$(printf '%s' "$name" | md5sum | cut -c1-6)
    ip link add "d$tag" type veth peer name "wd$tag"
    ip link add "b$tag" type veth peer name "wb$tag"
    ip link set "d$tag" netns "$name-desk" name d0
    ip link set "wd$tag" netns "$name-wire" name wd
    ip link set "b$tag" netns "$name-bench" name b0
    ip link set "wb$tag" netns "$name-wire" name wb
    ip -n "$name-desk" addr add 10.77.0.1/24 dev d0
    ip -n "$name-bench" addr add 10.77.0.2/24 dev b0
    for ns in desk bench; do ip -n "$name-$ns" link set lo up; done
    ip -n "$name-desk" link set d0 up
    ip -n "$name-bench" link set b0 up
    w="ip netns exec $name-wire"
    $w ip link add wired type bridge
    $w ip link add wireb type bridge
    $w ip tuntap add tapd mode tap
    $w ip tuntap add tapb mode tap
    $w ip link set wd master wired
    $w ip link set tapd master wired
    $w ip link set wb master wireb
    $w ip link set tapb master wireb
    for l in wd wb tapd tapb wired wireb lo; do $w ip link set "$l" up; done
    $w vde_switch --daemon --hub --tap tapd --sock "$dir/switch" --pidfile "$dir/switch.pid" </dev/null >"$dir/switch.log" 2>&1
    for i in $(seq 50); do [ -e "$dir/switch/ctl" ] && break; sleep 0.05; done
    $w setsid -f sh -c "echo \$\$ >'$dir/wirefilter.pid'; exec sleep infinity | wirefilter -v '$dir/switch:tap://tapb' -d $half" </dev/null >"$dir/wirefilter.log" 2>&1
    # Static neighbours: no ARP on a delayed wire.
    ip -n "$name-desk" neigh replace 10.77.0.2 lladdr "$(ip netns exec "$name-bench" cat /sys/class/net/b0/address)" dev d0
    ip -n "$name-bench" neigh replace 10.77.0.1 lladdr "$(ip netns exec "$name-desk" cat /sys/class/net/d0/address)" dev b0
    # Up once a connection to a closed port of the bench is refused from across the wire.
    for i in $(seq 100); do
        said=$(ip netns exec "$name-desk" timeout 2 bash -c 'exec 3<>/dev/tcp/10.77.0.2/9' 2>&1 || true)
        case $said in *refused*) exit 0 ;; esac
        sleep 0.1
    done
    echo "the far line did not come up" >&2
    exit 1
else
    dir=$3
    # The wire's process group whole: its shell, the sleep that holds wirefilter's input open
    # and wirefilter itself.
    [ -r "$dir/wirefilter.pid" ] && kill -- "-$(cat "$dir/wirefilter.pid")" 2>/dev/null || true
    [ -r "$dir/switch.pid" ] && kill "$(cat "$dir/switch.pid")" 2>/dev/null || true
    pkill -f "wirefilter -v $dir/switch" 2>/dev/null || true
    for ns in desk bench wire; do ip netns del "$name-$ns" 2>/dev/null || true; done
fi
