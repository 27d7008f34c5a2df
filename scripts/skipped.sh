#!/usr/bin/env bash
# Says which tests of the last ctest run skipped, and why, as GoogleTest gave the reason:
# ctest itself shows the reason only with -V.
#   scripts/skipped.sh [BUILD_DIR]
set -euo pipefail
log="${1:-build/dev}/Testing/Temporary/LastTest.log"
[ -r "$log" ] || exit 0
awk '
    / Skipped$/ { getline reason; next }
    /^\[  SKIPPED \] [^ ]+ \(/ { print "skipped: " $4 ": " (reason == "" ? "(no reason given)" : reason); reason = "" }
' "$log" | sort -u
