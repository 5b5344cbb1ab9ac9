#!/usr/bin/env bash
# Runs a cross-built test program under Wine in the shared prefix.
set -uo pipefail
export WINEPREFIX="${WINEPREFIX:-$E2E_BUILD/e2e-wineprefix}" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
exec "${E2E_WINE:-wine}" "$@"
