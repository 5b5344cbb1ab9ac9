#!/usr/bin/env bash
# Runs a cross-built test program under Wine in the shared prefix.
set -uo pipefail
export WINEPREFIX="${WINEPREFIX:-$E2E_BUILD/e2e-wineprefix}" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
# Wine's helper processes keep what they inherit open until the server quits:
# start them from a run without our output (see lib.sh).
"${E2E_WINE:-wine}" cmd /c exit </dev/null >/dev/null 2>&1
exec "${E2E_WINE:-wine}" "$@"
