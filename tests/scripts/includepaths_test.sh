#!/usr/bin/env bash
# Every include path the build hands the compiler is a folder of the checkout or the build
# that exists, never / or a path a formatter made by splitting "${PROJECT_SOURCE_DIR}/tools".
#   includepaths_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build_dir=$2
failed=0
checked=0
while read -r flags; do
    for path in $(grep -o -- '-I[^ ]*' "$flags" | cut -c3- | sort -u); do
        checked=$((checked + 1))
        case $path in
        "$source_dir" | "$source_dir/")
            echo "$flags: -I$path is the checkout's root: #include \"tests/...\" would compile"
            failed=1
            continue
            ;;
        "$source_dir"/* | "$build_dir"/*) ;;
        *)
            echo "$flags: -I$path lies outside the checkout and the build"
            failed=1
            continue
            ;;
        esac
        if [ ! -d "$path" ]; then
            echo "$flags: -I$path is no folder"
            failed=1
        fi
    done
done < <(find "$build_dir" -name flags.make -o -name build.ninja) # Makefiles' and Ninja's
if [ "$checked" = 0 ]; then
    echo "no include paths found under $build_dir"
    exit 1
fi
exit $failed
