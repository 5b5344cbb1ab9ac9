#!/usr/bin/env bash
# The demo: builds the filter DLL and the stand-in toolkit, then runs the
# reference host through the real DLL under Wine on the bundled samples:
# info for all of them, a colour image converted into each of the six
# variants, a check of the results, and (natively) PNGs of two of them.
# Ends by naming the release pnmhost, the one to run and install.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}

scripts/setup.sh
echo "== building (i686 Windows DLL, and native for the PNG step)"
cmake --preset mingw >/dev/null && cmake --build --preset mingw -j "$jobs" --target all dist >/dev/null
cmake --preset native >/dev/null && cmake --build --preset native -j "$jobs" --target pnmhost >/dev/null
echo "== building the release pnmhost (optimised, no sanitizers)"
cmake --preset release >/dev/null && cmake --build --preset release -j "$jobs" --target pnmhost >/dev/null

export WINEPREFIX="$root/build/wineprefix" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
wineboot --init >/dev/null 2>&1 || true
wineserver -w || true
host() { wine build/mingw/bin/pnmhost.exe "$@"; }
out=build/demo
rm -rf "$out" && mkdir -p "$out"

echo
echo "== pnmhost.exe info toolkit/samples/*  (through pnmfilter.dll under Wine)"
host info toolkit/samples/*.p?m

source=toolkit/samples/p6_24x16_max255.ppm
echo
echo "== converting $source into each variant"
for format in pbm-ascii pbm-raw pgm-ascii pgm-raw ppm-ascii ppm-raw; do
  case $format in pbm-*) ext=pbm ;; pgm-*) ext=pgm ;; *) ext=ppm ;; esac
  host convert "$source" "$out/demo-$format.$ext" --to "$format"
  echo "$out/demo-$format.$ext ($(head -c 2 "$out/demo-$format.$ext"))"
done

echo
echo "== pnmhost.exe check $out/*"
host check "$out"/demo-*
host info "$out"/demo-*

echo
echo "== native: pnmhost png"
build/native/bin/pnmhost png "$out/demo-ppm-raw.ppm" "$out/demo-ppm-raw.png"
build/native/bin/pnmhost png "$out/demo-pgm-raw.pgm" "$out/demo-pgm-raw.png"

echo
echo "Outputs are in $root/$out:"
ls -l "$out"
echo "Release package: $(ls "$root"/build/mingw/dist/*.zip)"
echo "Release pnmhost: $root/build/release/bin/pnmhost"
echo "  (cmake --install build/release --prefix ~/.local puts it and its manual page on your PATH)"
