#!/usr/bin/env bash
# Builds the Debian package as Debian builds packages (dpkg-buildpackage in a scratch copy of
# the source), has lintian judge it, checks what it declares and holds, unpacks it into a
# scratch root and starts the unpacked program offscreen: it opens its window and closes.
#   package_test.sh SOURCE_DIR DRIVER_PLUGIN_PATH
# Exits 77 (skipped) where the package tools are not installed.
set -euo pipefail
source=$1
plugins=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# lintian's caches and Qt's stand-in runtime folder go in here, not in the real /tmp.
mkdir "$scratch/tmp"
export TMPDIR=$scratch/tmp

fail() { echo "FAILED: $*"; exit 1; }

for tool in dpkg-buildpackage dh lintian; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed (scripts/setup.sh --tests)"; exit 77; }
done

mkdir "$scratch/src"
tar -C "$source" --exclude=./build --exclude=./.git -cf - . | tar -C "$scratch/src" -xf -
(cd "$scratch/src" && dpkg-buildpackage -us -uc -b >"$scratch/build.log" 2>&1) ||
    { tail -40 "$scratch/build.log"; fail "dpkg-buildpackage failed"; }
deb=$(ls "$scratch"/protokoll-test_*_amd64.deb)
ls "$scratch"/protokoll-test-dbgsym_*_amd64.deb >/dev/null || fail "no debug symbols package"

# Not a tag from lintian, errors and warnings down to the pedantic ones.
tags=$(lintian --pedantic --display-info \
           "$scratch"/*.changes 2>&1 | grep -v '^running with root privileges' || true)
[ -z "$tags" ] || fail "lintian: $tags"

info=$(dpkg-deb -I "$deb")
for dep in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 libgcc-s1 qt6-qpa-plugins; do
    grep -q "^ Depends:.*\b$dep\b" <<<"$info" || fail "Depends names no $dep"
done
grep -q '^ Package: protokoll-test$' <<<"$info" || fail "wrong package name"
grep -q "^ Depends:.*\blibqt6svg6\b" <<<"$info" || fail "Depends names no libqt6svg6 (for the plot)"

contents=$(dpkg-deb --contents "$deb")
grep -q '/protokoll-test/protokoll-plot$' <<<"$contents" || fail "the package holds no protokoll-plot"
for path in ./usr/bin/protokoll-test ./usr/bin/protokoll-sim ./usr/bin/protokoll-cli \
            ./usr/bin/protokoll-tap ./usr/share/man/man1/protokoll-test.1.gz \
            ./usr/share/man/man1/protokoll-cli.1.gz ./usr/share/man/man1/protokoll-sim.1.gz \
            ./usr/share/man/man1/protokoll-tap.1.gz \
            ./usr/share/bash-completion/completions/protokoll-tap \
            ./usr/share/bash-completion/completions/protokoll-sim \
            ./usr/share/doc/protokoll-test/copyright \
            ./usr/share/applications/protokoll-test.desktop \
            ./usr/share/metainfo/invalid.noreply.ProtokollTest.metainfo.xml \
            ./usr/share/icons/hicolor/scalable/apps/protokoll-test.svg \
            ./usr/share/icons/hicolor/48x48/apps/protokoll-test.png \
            ./usr/share/bash-completion/completions/protokoll-cli; do
    grep -q " $path\$" <<<"$contents" || fail "the package holds no $path"
done

root=$scratch/root
dpkg-deb -x "$deb" "$root"
desktop=$root/usr/share/applications/protokoll-test.desktop
grep -q '^Exec=protokoll-test$' "$desktop" || fail "the menu entry starts something else"
grep -q '^Categories=Development;$' "$desktop" || fail "the menu entry has other categories"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "the menu entry does not validate"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml >/dev/null ||
        fail "the AppStream metadata does not validate"
fi
grep -q '^License: Expat' "$root/usr/share/doc/protokoll-test/copyright" || fail "not MIT"

# The manual pages read as pages, with the sections a user looks for.
for page in protokoll-test protokoll-cli protokoll-sim protokoll-tap; do
    text=$(zcat "$root/usr/share/man/man1/$page.1.gz" | MANWIDTH=100 man -l - 2>/dev/null)
    for section in NAME SYNOPSIS "EXIT STATUS" ENVIRONMENT FILES "SEE ALSO"; do
        grep -q "^$section" <<<"$text" || fail "the manual page of $page has no $section"
    done
    grep -q "/build" <<<"$text" && fail "the manual page of $page names the build folder"
done
for page in protokoll-cli protokoll-sim protokoll-tap; do
    zcat "$root/usr/share/man/man1/$page.1.gz" | MANWIDTH=100 man -l - 2>/dev/null |
        grep -q "^ *--help" || fail "the manual page of $page lists no options"
done

# The unpacked binary must find everything it needs on the system, not in the build tree.
for program in protokoll-test protokoll-sim protokoll-cli protokoll-tap; do
    if ldd "$root/usr/bin/$program" | grep -q "not found"; then
        fail "$program misses libraries: $(ldd "$root/usr/bin/$program" | grep 'not found')"
    fi
done
env -u DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/protokoll-cli" --version | grep -q '^protokoll-cli ' ||
    fail "the installed protokoll-cli does not run without a display"
answer=$(echo close | QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$plugins" \
    QT_QPA_GENERIC_PLUGINS=protokolldriver timeout 20 "$root/usr/bin/protokoll-test")
[ "$answer" = ok ] || fail "the installed program did not show its window and close: '$answer'"
echo "package, lintian and the unpacked programs: all as they should be"
