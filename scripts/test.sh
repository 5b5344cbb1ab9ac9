#!/usr/bin/env bash
# Builds both toolchains and runs every test: the native suite under the
# sanitizers, the filter and the host's block scans without their vector
# paths, the host's batches under ThreadSanitizer, the cross-built suite and
# the end-to-end tests under Wine (against the MinGW and the MSVC-mode DLL),
# the demo, the installed release host through the README's examples, the
# benchmarks once on tiny inputs, an input rewritten in place while it is
# read, and each fuzz target for a while. Exits
# non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-$(nproc)}
fuzz_seconds=${PNM_FUZZ_SECONDS:-60}

scripts/setup.sh

echo "== native build (AddressSanitizer, UBSan)"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
passed=0
run_ctest() { # ctest with its summary counted into the closing line
  local log
  log=$(mktemp)
  ctest "$@" 2>&1 | tee "$log"
  passed=$((passed + $(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)))
  rm -f "$log"
}
run_ctest --preset native -j "$jobs"

echo "== the filter and the host's block scans without vector paths: unit tests, messages, fuzz seeds (UBSan)"
cmake --preset scalar >/dev/null
cmake --build --preset scalar -j "$jobs" --target unit_tests host_unit_tests pnmhost load_fuzz_replay save_fuzz_replay
run_ctest --test-dir build/scalar -R '^(unit_tests|host_unit_tests|e2e_messages|e2e_commands)$|_replay$' -j "$jobs"

echo "== ThreadSanitizer: the host's batches on eight threads"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target pnmhost
E2E_HOST="$root/build/tsan/bin/pnmhost" E2E_SAMPLES="$root/toolkit/samples" E2E_WORK="$root/build/tsan/work/threads" \
  E2E_BUILD="$root/build/tsan" TSAN_OPTIONS="halt_on_error=1" bash tests/e2e/threads.sh
passed=$((passed + 1))

echo "== i686 Windows build, tests under Wine"
export WINEPREFIX="$root/build/wineprefix" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
# Make the prefix once, before tests start Wine side by side.
wineboot --init >/dev/null 2>&1 || true
wineserver -w || true
cmake --preset mingw -DPNM_NATIVE_BUILD_DIR="$root/build/native" >/dev/null
cmake --build --preset mingw -j "$jobs"
cmake --build --preset mingw -j "$jobs" --target dist
run_ctest --preset mingw -j "$jobs"

echo "== the demo"
scripts/demo.sh
passed=$((passed + 1))

echo "== the release pnmhost, installed under a prefix, through the README's examples"
prefix="$root/build/release/installed"
rm -rf "$prefix"
cmake --install build/release --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/pnmhost" ] && [ -f "$prefix/share/man/man1/pnmhost.1" ] || { echo "the install lacks a file"; exit 1; }
if command -v man >/dev/null 2>&1; then # the manual page renders without a warning
  warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/pnmhost.1" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "pnmhost.1: $warnings"; exit 1; }
fi
E2E_HOST="$prefix/bin/pnmhost" E2E_SAMPLES="$root/toolkit/samples" E2E_WORK="$root/build/release/work/readme" \
  E2E_BUILD="$root/build/release" bash tests/e2e/readme.sh
passed=$((passed + 1))

echo "== benchmarks build, and one run on tiny images"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs"
build/bench/bin/pnmbench run build/bench/smoke --small --runs 1 --wine build/mingw/bin/pnmbench.exe \
  --out build/bench/smoke/RESULTS.md
BATCH_FILES=60 BENCH_RUNS=1 BATCH_OUT="$root/build/bench/smoke/BATCH.md" scripts/bench_batch.sh
passed=$((passed + 1))
echo "-- a 4 GiB image streamed by the bench (Release) build's host"
E2E_HOST="$root/build/bench/bin/pnmhost" E2E_SAMPLES="$root/toolkit/samples" E2E_WORK="$root/build/bench/work/streaming" \
  E2E_BUILD="$root/build/bench" bash tests/e2e/streaming.sh
passed=$((passed + 1))
echo "-- an input rewritten in place while the bench build's host reads it, 300 times"
E2E_HOST="$root/build/bench/bin/pnmhost" E2E_SAMPLES="$root/toolkit/samples" E2E_WORK="$root/build/bench/work/torn" \
  E2E_BUILD="$root/build/bench" bash tests/e2e/torn_read.sh
passed=$((passed + 1))

echo "== fuzzing, ${fuzz_seconds} s per target"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
for target in build/fuzz/bin/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  work=$(mktemp -d)
  cp fuzz/corpus/"$name"/* "$work"/ 2>/dev/null || true
  echo "-- $name"
  # Any finding makes libFuzzer exit non-zero and leaves a crash-* file.
  dirs=("$work")
  [ -d "fuzz/regressions/$name" ] && dirs+=("$root/fuzz/regressions/$name")
  (cd "$work" && "$root/$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
      -rss_limit_mb=2048 "${dirs[@]}" 2>&1 | tail -n 12)
  rm -rf "$work"
  passed=$((passed + 1))
done

echo "== all tests passed"
echo "$passed passed, 0 failed"
