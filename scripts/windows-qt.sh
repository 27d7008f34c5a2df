#!/usr/bin/env bash
# Builds the Qt the Windows programs are made with, once a machine: Debian's own qtbase source,
# of the version this machine's Qt is, cross-built for Windows with mingw-w64 into a cache
# outside the clone. This machine's Qt serves as the host tools (moc, rcc, uic). Prints the
# prefix. Takes about ten minutes on fifteen idle cores, an hour on two.
#   scripts/windows-qt.sh            builds it where it is not there yet
#   scripts/windows-qt.sh --cached   only says whether it is there (exit 1 where not)
# PROTOKOLL_WINDOWS_CACHE puts the cache elsewhere than ~/.cache/protokoll-test/windows.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

cache=${PROTOKOLL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/protokoll-test/windows}
version=$(dpkg-query -W -f='${Version}' libqt6core6 2>/dev/null || true) # 6.4.2+dfsg-10
upstream=${version%%+*}
prefix=$cache/qt-$upstream-mingw
if [ -n "$version" ] && [ -e "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi
[ "${1:-}" = --cached ] && exit 1

"$here/setup.sh" --windows
# The source and the build stay in the cache until Qt is installed, so that a build stopped
# half-way goes on where it stopped.
work=$cache/work
logs=$cache/logs
mkdir -p "$work" "$logs"

# The source, through an apt configuration of our own: the machine's sources list and its
# package lists stay as they are.
if [ ! -d "$work/qtbase" ]; then
    apt_dir=$work/apt
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    archive=${PROTOKOLL_DEBIAN_ARCHIVE:-http://deb.debian.org/debian}
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    printf 'deb-src %s %s main\ndeb-src %s %s-updates main\n' \
        "$archive" "$codename" "$archive" "$codename" >"$apt_dir/sources.list"
    apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=-"
                 -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
                 -o "Debug::NoLocking=1" -o "APT::Sandbox::User=$(id -un)")
    apt-get -qq "${apt_options[@]}" update
    (cd "$work" && apt-get -qq "${apt_options[@]}" source --download-only "qt6-base=$version")
    rm -rf "$work/qtbase.part"
    dpkg-source -q -x "$work"/qt6-base_*.dsc "$work/qtbase.part" >/dev/null 2>&1
    mv "$work/qtbase.part" "$work/qtbase"
fi

# Debian's repacked source leaves out the Wintab headers, which the Windows platform plugin
# includes for tablet events. Wine's (LGPL) stand in for them, taken from its development
# package without installing it, with the macros of Wine's own headers they are written
# against and the one Wintab's own header gives.
wintab=$work/wintab
if [ ! -e "$wintab/wintab.h" ]; then
    (cd "$work" && apt-get download -qq -o "APT::Sandbox::User=$(id -un)" libwine-dev)
    dpkg-deb -x "$work"/libwine-dev_*.deb "$work/wine"
    mkdir -p "$wintab"
    cp "$work/wine/usr/include/wine/wine/windows/wintab.h" "$wintab/wine-wintab.h"
    cp "$work/wine/usr/include/wine/wine/windows/pktdef.h" "$wintab/pktdef.h"
    cat >"$wintab/wintab.h" <<'HEADER'
#pragma once
#ifndef WINELIB_NAME_AW
# ifdef UNICODE
#  define WINELIB_NAME_AW(name) name##W
# else
#  define WINELIB_NAME_AW(name) name##A
# endif
#endif
#ifndef DECL_WINELIB_TYPE_AW
# define DECL_WINELIB_TYPE_AW(type) typedef WINELIB_NAME_AW(type) type;
#endif
#ifndef API
# define API WINAPI
#endif
#include "wine-wintab.h"
HEADER
fi

toolchain=$work/mingw.cmake
cat >"$toolchain" <<'TOOLCHAIN'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN

cmake -S "$work/qtbase" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_CXX_FLAGS="-isystem $wintab" \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_dbus=OFF -DFEATURE_sql=OFF \
    -DFEATURE_printsupport=OFF \
    -DFEATURE_testlib=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
    -DFEATURE_openssl=OFF -DFEATURE_schannel=ON \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_doubleconversion=OFF \
    >"$logs/configure.log" 2>&1 || {
    tail -n 40 "$logs/configure.log" >&2
    rm -rf "$work/build"
    echo "windows-qt: qtbase did not configure; the whole log is $logs/configure.log" >&2
    exit 1
}
started=$(date +%s)
cmake --build "$work/build" --parallel "$(nproc)" >"$logs/build.log" 2>&1 || {
    grep -A3 'error:' "$logs/build.log" | head -n 40 >&2
    echo "windows-qt: qtbase did not build; the whole log is $logs/build.log" >&2
    exit 1
}
echo "windows-qt: qtbase built in $(($(date +%s) - started)) s on $(nproc) cores" >&2
rm -rf "$prefix"
cmake --install "$work/build" --strip >"$logs/install.log" 2>&1
du -sh "$prefix" | cut -f1 | sed 's/^/windows-qt: installed, /' >&2
echo "qtbase $version for win32-g++, built $(date -u +%F)" >"$prefix/.complete"
rm -rf "$work"
echo "$prefix"
