#!/usr/bin/env bash
# Makes the parts of the guest the driver tests boot: Debian's own kernel, unpacked and not
# installed, and an initramfs of busybox with the modules the guest needs. Once: a folder that
# holds them already is left as it is.
#   tests/drivers/make-guest.sh FOLDER
set -euo pipefail
out=$1
here=$(dirname "$0")
# The parts are made anew when this script or the guest's init changed.
recipe=$(cat "$0" "$here/guest-init.sh" | sha256sum | cut -d' ' -f1)
[ -s "$out/vmlinuz" ] && [ -s "$out/initramfs.cpio.gz" ] &&
    [ "$(cat "$out/recipe" 2>/dev/null)" = "$recipe" ] && exit 0
mkdir -p "$out"
scratch=$(mktemp -d "$out/.making.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The kernel Debian's linux-image-amd64 stands for today.
image=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1)
if [ -z "$image" ]; then
    echo "make-guest: apt knows no linux-image-amd64; run apt-get update" >&2
    exit 1
fi
(cd "$scratch" && apt-get download -q "$image" >/dev/null 2>&1) || {
    echo "make-guest: apt-get download $image failed" >&2
    exit 1
}
dpkg-deb -x "$scratch"/"$image"_*.deb "$scratch/kernel"
version=${image#linux-image-}
modules=$scratch/kernel/lib/modules/$version

root=$scratch/root
mkdir -p "$root"/{bin,dev,proc,sys,mnt,modules}
cp /bin/busybox "$root/bin/busybox"
for applet in sh mount umount mkdir insmod sleep poweroff cat ls ln mknod; do
    ln -s busybox "$root/bin/$applet"
done

# The modules in the order they load: each after those it depends on, as the kernel's own
# modules.dep lists them (which the package leaves to depmod to make, as an install does). A
# compressed module is unpacked, for busybox's insmod.
if [ ! -s "$modules/modules.dep" ]; then
    depmod -b "$scratch/kernel" "$version" || {
        echo "make-guest: depmod could not list the modules of $image (is kmod installed?)" >&2
        exit 1
    }
fi
declare -A path=() deps=() loaded=()
while IFS=: read -r file needs; do
    name=$(basename "$file")
    name=${name%%.ko*}
    path[${name//-/_}]=$file
    deps[${name//-/_}]=$needs
done <"$modules/modules.dep"
order=()
load() {
    local name=${1//-/_} file dep plain
    [ -n "${loaded[$name]:-}" ] && return
    file=${path[$name]:-}
    if [ -z "$file" ]; then
        echo "make-guest: no module $1 in $image" >&2
        exit 1
    fi
    loaded[$name]=1
    for dep in ${deps[$name]}; do
        dep=$(basename "$dep")
        load "${dep%%.ko*}"
    done
    plain=$name.ko
    case $file in
    *.ko) cp "$modules/$file" "$root/modules/$plain" ;;
    *.ko.xz) xz -dc "$modules/$file" >"$root/modules/$plain" ;;
    *.ko.zst) zstd -qdc "$modules/$file" >"$root/modules/$plain" ;;
    *.ko.gz) gzip -dc "$modules/$file" >"$root/modules/$plain" ;;
    *)
        echo "make-guest: cannot unpack the module $file" >&2
        exit 1
        ;;
    esac
    order+=("$plain")
}
for wanted in virtio_pci 9pnet_virtio 9p overlay xhci_pci ftdi_sio usbmon; do
    load "$wanted"
done
printf '%s\n' "${order[@]}" >"$root/modules/order"
cp "$here/guest-init.sh" "$root/init"
chmod 755 "$root/init"

(cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$scratch/initramfs.cpio.gz"
cp "$scratch/kernel/boot/vmlinuz-$version" "$scratch/vmlinuz"
mv "$scratch/initramfs.cpio.gz" "$out/initramfs.cpio.gz"
mv "$scratch/vmlinuz" "$out/vmlinuz"
echo "$image" >"$out/kernel"
echo "$recipe" >"$out/recipe"
