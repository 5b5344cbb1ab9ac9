#!/usr/bin/env bash
# The benchmark: builds the native release programs and the i686 DLLs,
# makes the images (once, under build/bench/images, about 450 MB), checks
# every decoder's pixels and times the filter against the limit, libnetpbm,
# stb_image and itself under Wine. Writes bench/RESULTS.md. Not part of the
# test command, which only runs it once on tiny images.
#   BENCH_RUNS  runs per cell (default 9)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}
runs=${BENCH_RUNS:-9}

scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs" --target pnmbench
export WINEPREFIX="$root/build/wineprefix" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
wineboot --init >/dev/null 2>&1 || true
cmake --preset mingw -DPNM_NATIVE_BUILD_DIR="$root/build/native" >/dev/null
cmake --build --preset mingw -j "$jobs" --target pnmbench pnmfilter hostkernel
# One Wine server for the whole run, so that no worker pays for its start.
wineserver -p60 </dev/null >/dev/null 2>&1 || true
build/bench/bin/pnmbench run build/bench/images --runs "$runs" --wine build/mingw/bin/pnmbench.exe \
  --out bench/RESULTS.md
