#!/usr/bin/env bash
# Builds the Debian package, checks what it declares and holds, unpacks it into a scratch
# root and starts the unpacked program offscreen: it opens its window and closes cleanly.
#   package_test.sh BUILD_DIR DRIVER_PLUGIN_PATH
set -euo pipefail
build=$1
plugins=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAILED: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/out" >/dev/null)
deb=$(ls "$scratch"/out/protokoll-test_*_amd64.deb)

info=$(dpkg-deb -I "$deb")
for dep in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6; do
    grep -q "^ Depends:.*\b$dep\b" <<<"$info" || fail "Depends names no $dep"
done
grep -q '^ Package: protokoll-test$' <<<"$info" || fail "wrong package name"

contents=$(dpkg-deb --contents "$deb")
for path in ./usr/bin/protokoll-test ./usr/bin/protokoll-sim \
            ./usr/share/applications/protokoll-test.desktop \
            ./usr/share/icons/hicolor/scalable/apps/protokoll-test.svg \
            ./usr/share/icons/hicolor/48x48/apps/protokoll-test.png; do
    grep -q " $path\$" <<<"$contents" || fail "the package holds no $path"
done

root=$scratch/root
dpkg-deb -x "$deb" "$root"
desktop=$root/usr/share/applications/protokoll-test.desktop
grep -q '^Exec=protokoll-test$' "$desktop" || fail "the menu entry starts something else"
grep -q '^Categories=Utility;Development;$' "$desktop" || fail "the menu entry has other categories"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "the menu entry does not validate"
fi

# The unpacked binary must find everything it needs on the system, not in the build tree.
if ldd "$root/usr/bin/protokoll-test" | grep -q "not found"; then
    fail "the installed program misses libraries: $(ldd "$root/usr/bin/protokoll-test" | grep 'not found')"
fi
answer=$(echo close | QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$plugins" \
    QT_QPA_GENERIC_PLUGINS=protokolldriver timeout 20 "$root/usr/bin/protokoll-test")
[ "$answer" = ok ] || fail "the installed program did not show its window and close: '$answer'"
