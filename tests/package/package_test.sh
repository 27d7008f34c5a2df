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
for path in ./usr/bin/protokoll-test ./usr/bin/protokoll-sim ./usr/bin/protokoll-cli \
            ./usr/share/man/man1/protokoll-cli.1.gz ./usr/share/man/man1/protokoll-sim.1.gz \
            ./usr/share/doc/protokoll-test/copyright \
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

# The manual pages read as pages, with the sections a user looks for.
for page in protokoll-cli protokoll-sim; do
    text=$(zcat "$root/usr/share/man/man1/$page.1.gz" | MANWIDTH=100 man -l - 2>/dev/null)
    for section in NAME SYNOPSIS OPTIONS "EXIT STATUS" ENVIRONMENT FILES; do
        grep -q "^$section" <<<"$text" || fail "the manual page of $page has no $section"
    done
    grep -q "^ *--help" <<<"$text" || fail "the manual page of $page lists no options"
    grep -q "/build" <<<"$text" && fail "the manual page of $page names the build folder"
done
grep -q '^Copyright: ' "$root/usr/share/doc/protokoll-test/copyright" || fail "no copyright"

# The unpacked binary must find everything it needs on the system, not in the build tree.
for program in protokoll-test protokoll-sim protokoll-cli; do
    if ldd "$root/usr/bin/$program" | grep -q "not found"; then
        fail "$program misses libraries: $(ldd "$root/usr/bin/$program" | grep 'not found')"
    fi
done
env -u DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/protokoll-cli" --version | grep -q '^protokoll-cli ' ||
    fail "the installed protokoll-cli does not run without a display"
answer=$(echo close | QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$plugins" \
    QT_QPA_GENERIC_PLUGINS=protokolldriver timeout 20 "$root/usr/bin/protokoll-test")
[ "$answer" = ok ] || fail "the installed program did not show its window and close: '$answer'"
