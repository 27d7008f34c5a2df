#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tool need, where they are missing.
set -euo pipefail

packages=(cmake make g++ qt6-base-dev qt6-base-private-dev qt6-serialport-dev qt6-qpa-plugins
          libgtest-dev libxcb1-dev pkg-config help2man man-db xvfb xauth minicom picocom)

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
    echo "These packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
    exit 1
fi
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
