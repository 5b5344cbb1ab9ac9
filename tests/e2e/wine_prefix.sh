#!/usr/bin/env bash
# Creates the Wine prefix the other tests share, by one start of the host.
. "$(dirname "$0")/lib.sh"
host --help >/dev/null || { echo "the host does not start under $E2E_WINE"; exit 1; }
echo "prefix ready: $WINEPREFIX"
