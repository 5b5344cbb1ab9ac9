#!/usr/bin/env bash
# Files per second of the reference host's batch conversion: 2,000 small
# images (32 to 256 pixels a side, the six variants in turn, the same files
# on every run) converted to PPM with `pnmhost convert --to ppm -o DIR`,
# with -j 1 and -j as many as there are cores, natively (the release build
# of the bench preset) and under Wine (the mingw build), beside the same
# work done by netpbm's ppmtoppm in a shell loop (and in as many loops as
# there are cores, through xargs -P). Each figure is the best of BENCH_RUNS
# runs (default 3), every run from a warm page cache. Writes the table to
# BATCH_OUT (default bench/BATCH.md) and prints it.
#   BATCH_FILES  how many images (default 2000)
# Usage: scripts/bench_batch.sh (builds the bench preset when it is missing).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
files=${BATCH_FILES:-2000}
runs=${BENCH_RUNS:-3}
out=${BATCH_OUT:-$root/bench/BATCH.md}
cores=$(nproc)
native=$root/build/bench/bin/pnmhost
windows=$root/build/mingw/bin/pnmhost.exe
export WINEPREFIX="${WINEPREFIX:-$root/build/wineprefix}" WINEDEBUG=-all

if [ ! -x "$native" ] || [ ! -x "$root/build/bench/bin/pnmbench" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target pnmhost pnmbench
fi
work=$root/build/batchbench/$files
if [ ! -d "$work/in" ]; then
  mkdir -p "$work/in"
  "$root/build/bench/bin/pnmbench" images "$work/in" "$files"
fi
cd "$work"
cat in/* >/dev/null
bytes=$(cat in/* | wc -c)

# Every run writes into a new folder, reached as out/, and all of them are
# removed at the end: the file system finds room for new files slowly while
# it keeps recently deleted ones apart, which would charge one contender
# for the files of another.
rm -rf runs out
trap 'rm -rf "$work/runs" "$work/out"' EXIT
run_number=0
seconds() { # COMMAND...: the best wall time of $runs runs, each into an empty out/
  local best="" start end t
  for _ in $(seq 1 "$runs"); do
    run_number=$((run_number + 1))
    mkdir -p "runs/$run_number"
    ln -sfn "runs/$run_number" out
    start=$(date +%s.%N)
    "$@" >/dev/null 2>run.err || { echo "failed: $*: $(head -n 3 run.err)" >&2; exit 1; }
    end=$(date +%s.%N)
    [ "$(ls out | wc -l)" -eq "$files" ] || { echo "$*: $(ls out | wc -l) outputs, want $files" >&2; exit 1; }
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}
netpbm_loop() {
  for f in in/*; do
    b=${f##*/}
    ppmtoppm <"$f" >"out/${b%.*}.ppm"
  done
}
netpbm_parallel() {
  printf '%s\0' in/* | xargs -0 -n 1 -P "$cores" sh -c 'b=${1##*/}; exec ppmtoppm <"$1" >"out/${b%.*}.ppm"' sh
}

rows=()
row() { # LABEL COMMAND...
  local label=$1 t
  shift
  t=$(seconds "$@")
  rows+=("$(awk -v l="$label" -v t="$t" -v n="$files" 'BEGIN { printf "| %-40s | %8.2f | %10.0f |", l, t, n / t }')")
}
row "pnmhost, native, -j 1" "$native" convert --to ppm -o out -j 1 in/*
row "pnmhost, native, -j $cores" "$native" convert --to ppm -o out -j "$cores" in/*
if [ -x "$windows" ] && command -v wine >/dev/null; then
  wine "$windows" --help >/dev/null 2>&1 # the prefix and the server, outside the figures
  # The pattern is expanded by pnmhost.exe itself: 2,000 names would not
  # fit a Windows command line.
  row "pnmhost.exe under Wine, -j 1" wine "$windows" convert --to ppm -o out -j 1 'in/*'
  row "pnmhost.exe under Wine, -j $cores" wine "$windows" convert --to ppm -o out -j "$cores" 'in/*'
fi
if command -v ppmtoppm >/dev/null; then
  row "netpbm ppmtoppm, a shell loop" netpbm_loop
  row "netpbm ppmtoppm, xargs -P $cores" netpbm_parallel
fi

{
  echo "# Batch conversion: files per second"
  echo
  echo "$files images of 32 to 256 pixels a side (the six variants in turn, $((bytes / 1024)) KiB in all)"
  echo "converted to raw PPM, best of $runs runs, from a warm page cache. Produced by"
  echo "\`scripts/bench_batch.sh\` on $(date -u +%Y-%m-%d), $cores cores (nproc),"
  echo "$(lscpu | sed -n 's/^Model name: *//p' | head -n 1); the machine is shared with other work, so"
  echo "the figures vary from run to run."
  echo
  echo "| what | seconds | files/s |"
  echo "|---|---:|---:|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "What bounds them:"
  echo
  echo "- Natively, -j N is bound by the output folder's lock in the system: each output is"
  echo "  created under a temporary name and renamed over its name once complete, two changes"
  echo "  of one folder per file, and the threads wait for each other there (perf shows most"
  echo "  of the time in the folder's lock, in renameat and openat). netpbm's loop changes the"
  echo "  folder once per file, but starts a process per file."
  echo "- Under Wine every file operation is a request to the one wineserver, and Wine finds"
  echo "  a new name by reading the whole folder (it matches names regardless of case on a file"
  echo "  system that does not), so a file costs more as the output folder fills, and more"
  echo "  threads help little. Windows indexes its folders."
} >"$out"
cat "$out"
