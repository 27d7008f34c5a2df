#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --tests
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)"
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
# The Windows build is tested under Wine where this machine has the Qt for Windows
# (scripts/windows-qt.sh makes it, once); elsewhere its tests skip, saying so.
if scripts/windows-qt.sh --cached >/dev/null; then
    scripts/windows.sh >"$summary" 2>&1 || {
        tail -n 40 "$summary"
        echo "test.sh: the Windows build failed" >&2
        exit 1
    }
fi
# Which tests skipped and why come after the run, and ctest's own closing lines after them.
status=0
ctest --preset dev -j "$(nproc)" | tee "$summary" || status=${PIPESTATUS[0]}
if [ -n "$(scripts/skipped.sh build/dev)" ]; then
    echo
    scripts/skipped.sh build/dev
    echo
    grep -E '^[0-9]+% tests passed|^Total Test time' "$summary" || true
fi
exit "$status"
