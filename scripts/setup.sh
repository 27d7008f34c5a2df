#!/usr/bin/env bash
# Installs the Debian packages that building and running the tool need, where they are missing;
# with --tests, also those the tests, the benchmarks and the package build need; with --windows,
# also those the Windows build and its tests under Wine need.
#   scripts/setup.sh [--tests | --windows]
# Run as root, or as a user who may use sudo; without sudo: su -c scripts/setup.sh
set -euo pipefail

packages=(cmake make g++ pkg-config qt6-base-dev qt6-serialport-dev qt6-svg-dev qt6-qpa-plugins help2man
          libxlsxwriter-dev)
if [ "${1:-}" = --tests ]; then
    packages+=(qt6-base-private-dev libgtest-dev libxcb1-dev pkg-config man-db xvfb xauth
               minicom picocom dbus-x11 dpkg-dev debhelper lintian appstream desktop-file-utils gnumeric
               libreoffice-calc-nogui ser2net python3-junitparser socat gensio-bin python3-serial
               qemu-system-x86 busybox-static kmod iproute2 vde-switch vde-wirefilter openssl)
fi
if [ "${1:-}" = --windows ]; then
    packages+=(qt6-base-dev-tools g++-mingw-w64-x86-64-posix ninja-build dpkg-dev wine wine64 zip)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "These packages are missing: ${missing[*]}" >&2
    echo "Install them as root first: su -c '$0 $*'" >&2
    exit 1
fi
"${as_root[@]}" apt-get update -qq
# ser2net's package starts and enables a service whose default configuration serves the
# machine's serial ports on localhost, as root, to every local user. The tests start their own
# on a configuration of their own: the service is kept from starting during the install
# (policy-rc.d) and disabled after it.
serving_guard=
if [[ " ${missing[*]} " == *" ser2net "* ]] && [ ! -e /usr/sbin/policy-rc.d ]; then
    serving_guard=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$serving_guard" >/dev/null
    "${as_root[@]}" chmod 755 "$serving_guard"
fi
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
if [ -n "$serving_guard" ]; then
    "${as_root[@]}" rm -f "$serving_guard"
fi
if [[ " ${missing[*]} " == *" ser2net "* ]] && command -v systemctl >/dev/null 2>&1; then
    "${as_root[@]}" systemctl disable --now ser2net.service >/dev/null 2>&1 || true
fi
