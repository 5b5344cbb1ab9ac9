# Sourced by the package tests: unpacks the release zip ($1) into a folder
# removed on exit and enters its one top folder; fail() counts failures.
# Sets zip, dir, failures and objdump.
set -uo pipefail
zip=$1
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip") || { echo "FAIL: cannot unpack $zip" >&2; exit 1; }
dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d)
[ -n "$dir" ] || { echo "FAIL: no folder in $zip" >&2; exit 1; }
cd "$dir" || exit 1
