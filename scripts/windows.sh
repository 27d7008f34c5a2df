#!/usr/bin/env bash
# Makes the Windows build: the window and protokoll-cli cross-built with mingw-w64 against the Qt
# scripts/windows-qt.sh makes (once a machine), in a folder with every DLL they need, packed
# as a zip a Windows user unpacks and runs. Prints the zip's path.
#   scripts/windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."

qt=$(scripts/windows-qt.sh)
build=build/windows
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$qt" >/dev/null
cmake --build "$build" --parallel "$(nproc)"

version=$(sed -n 's/^project(protokoll-test VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
folder=$build/protokoll-test-$version-windows
rm -rf "$folder"
mkdir -p "$folder"/{platforms,styles,tls}
cp "$build/src/window/protokoll-test.exe" "$build/tools/cli/protokoll-cli.exe" "$folder/"
for module in Core Gui Widgets Network; do
    cp "$qt/bin/Qt6$module.dll" "$folder/"
done
# The offscreen platform too, for a run without a desktop (the tests under Wine take it).
cp "$qt/plugins/platforms/qwindows.dll" "$qt/plugins/platforms/qoffscreen.dll" "$folder/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$folder/styles/"
cp "$qt/plugins/tls/qschannelbackend.dll" "$qt/plugins/tls/qcertonlybackend.dll" "$folder/tls/"
# The runtime of mingw-w64's posix thread model.
cp "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)" \
   "$(x86_64-w64-mingw32-g++-posix -print-file-name=libgcc_s_seh-1.dll)" \
   /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$folder/"
x86_64-w64-mingw32-strip "$folder"/*.exe "$folder"/lib*.dll
cp LICENSE "$folder/LICENSE.txt"
cp packaging/windows/README.txt "$folder/README.txt"

zip="$build/protokoll-test-$version-windows.zip"
rm -f "$zip"
(cd "$build" && zip -qr "$(basename "$zip")" "$(basename "$folder")")
echo "$zip"
