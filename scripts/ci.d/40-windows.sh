#!/usr/bin/env bash
# CI step: cross-builds korvelin.exe for Windows and runs it under Wine against the Linux build
# (KORVELIN_LINUX_BIN, default korvelin in KORVELIN_BUILD or build/, made by the main test suite
# before this step). Warnings are errors here, since only this build sees the Windows-only code.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/../.."
export KORVELIN_LINUX_BIN=${KORVELIN_LINUX_BIN:-${KORVELIN_BUILD:-build}/korvelin}

t0=$EPOCHREALTIME
scripts/build-windows.sh -DKORVELIN_WERROR=ON
t1=$EPOCHREALTIME
tests/windows/wine_checks.sh "${KORVELIN_WIN_BUILD_DIR:-build-win}/korvelin.exe"
t2=$EPOCHREALTIME

awk -v a="${t0/,/.}" -v b="${t1/,/.}" -v c="${t2/,/.}" \
    'BEGIN { printf "windows step: build %.1f s, wine checks %.1f s, total %.1f s\n", b - a, c - b, c - a }'
