#!/usr/bin/env bash
# The reference host on a 65536 x 65536 graymap (4 GiB of zeros, a sparse
# file): time and peak resident memory of `check` and of `convert --to P4`,
# natively (the release build of the bench preset) and under Wine (the
# mingw build). Rows stream, so the memory is that of a few rows, whatever
# the height. Needs about 600 MiB of disk for the converted file.
# Usage: bench/host_streaming.sh (after the bench and mingw builds).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d "$root/build/streaming.XXXXXX")
trap 'rm -rf "$work"' EXIT
native=$root/build/bench/bin/pnmhost
windows=$root/build/mingw/bin/pnmhost.exe
export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}" WINEDEBUG=-all

side=65536
printf 'P5\n%d %d\n255\n' $side $side >"$work/huge.pgm"
truncate -s $((19 + side * side)) "$work/huge.pgm"
cd "$work"
cat huge.pgm >/dev/null # the first read fills the page cache: every run then starts alike

run() { # LABEL PROGRAM...: one line of figures
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o figures "$@" >/dev/null
  read -r seconds kib <figures
  printf '%-34s %8s s %8d KiB peak resident\n' "$label" "$seconds" "$kib"
  rm -f huge.pbm
}

echo "pnmhost on a ${side} x ${side} P5 (4 GiB, sparse)"
if [ -x "$native" ]; then
  run "native: check" "$native" check huge.pgm
  run "native: convert --to P4" "$native" convert huge.pgm huge.pbm --to P4
else
  echo "no $native: cmake --preset bench && cmake --build --preset bench"
fi
if [ -x "$windows" ] && command -v wine >/dev/null; then
  wine "$windows" --help >/dev/null 2>&1 # the prefix and the server, outside the figures
  run "Wine (i686): check" wine "$windows" check huge.pgm
  run "Wine (i686): convert --to P4" wine "$windows" convert huge.pgm huge.pbm --to P4
else
  echo "no $windows or no wine: cmake --preset mingw && cmake --build --preset mingw"
fi
