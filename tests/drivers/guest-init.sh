#!/bin/sh
# The guest's first process. It loads the modules, lays the host's / (read-only) under a layer
# of its own, so that the built programs and Qt run unchanged, and then runs the commands the
# host's tests leave in the shared folder, one after another, until the host says stop:
# cmd.N is run as a shell script for at most limit.N seconds, its output lands in out.N and
# its exit status in rc.N.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
while read -r module; do
    insmod "/modules/$module"
done </modules/order
mkdir -p /mnt/host /mnt/layer /mnt/root /mnt/shared
mount -t 9p -o trans=virtio,version=9p2000.L,ro host /mnt/host
mount -t 9p -o trans=virtio,version=9p2000.L shared /mnt/shared
mount -t tmpfs layer /mnt/layer
mkdir -p /mnt/layer/upper /mnt/layer/work
mount -t overlay -o lowerdir=/mnt/host,upperdir=/mnt/layer/upper,workdir=/mnt/layer/work \
    overlay /mnt/root

r=/mnt/root
mount -t proc proc $r/proc
mount -t sysfs sys $r/sys
mount -t devtmpfs dev $r/dev
mkdir -p $r/dev/pts $r/dev/shm
mount -t devpts devpts $r/dev/pts
mount -t debugfs debugfs $r/sys/kernel/debug
# The host's runtime state is none of the guest's: its own /run, lock folder and a scratch
# folder for the tests (/run/scratch). /tmp stays the host's under the guest's layer, since a
# checkout and its build may lie there.
mount -t tmpfs run $r/run
mkdir -p $r/run/lock $r/run/user $r/run/scratch
mkdir -p $r/guest
mount --bind /mnt/shared $r/guest
cat /proc/cmdline >/mnt/shared/cmdline

chroot $r /bin/sh -c '
    export PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root LANG=C.UTF-8
    cd /guest || exit
    dmesg >dmesg 2>&1
    : >booted
    n=0
    while [ ! -e stop ]; do
        if [ -e rc.$n ] || [ ! -e cmd.$n ]; then
            sleep 0.02
            continue
        fi
        # A command that outlives its time is ended with all it started (timeout ends its
        # whole process group), so that the next one does not wait behind it.
        timeout -k 2 "$(cat limit.$n 2>/dev/null || echo 600)" sh cmd.$n >out.$n 2>&1 </dev/null
        echo $? >rc.$n.part
        mv rc.$n.part rc.$n
        n=$((n + 1))
    done
    dmesg >dmesg 2>&1
'
sync
poweroff -f
