#!/usr/bin/env bash
# Batches on many threads: 200 copies of the samples and three broken files
# converted into every variant (and natively into PNGs) on eight threads
# give the very files that one thread gives, and name the same failures.
# Run natively under the sanitizers, under Wine, and by the test command
# under ThreadSanitizer, whose report makes the host's status 66.
. "$(dirname "$0")/lib.sh"
fresh_work
mkdir in
for i in $(seq 1 20); do
  for f in samples/*.p?m; do cp "$f" "in/${i}_$(basename "$f")"; done
done
head -c 100 samples/p6_24x16_max255.ppm >in/broken_truncated.ppm
printf 'hello\n' >in/broken_notpnm.pgm
printf 'P5 3 x2\n255\n' >in/broken_syntax.pgm

batch() { # DIR ARGS...: the host's failures, sorted, in DIR.failures; its status
  local dir=$1 status
  shift
  mkdir "$dir"
  host "$@" -o "$dir" in/* >"$dir.output" 2>&1
  status=$?
  grep -v '^pnmhost: warning' "$dir.output" | sort >"$dir.failures"
  return $status
}
commands=("convert --to P1" "convert --to P2" "convert --to P3" "convert --to P4" "convert --to P5" "convert --to P6")
[ -z "$E2E_WINE" ] && commands+=("png")
for command in "${commands[@]}"; do
  # shellcheck disable=SC2086 # the command splits on purpose
  batch one $command -j 1
  s1=$?
  # shellcheck disable=SC2086
  batch eight $command -j 8
  s8=$?
  [ "$s1" -eq 1 ] && [ "$s8" -eq 1 ] || fail "$command: status $s1 with -j 1, $s8 with -j 8: $(cat eight.output)"
  [ "$(grep -c '^pnmhost: in/broken_' eight.failures)" -eq 3 ] && [ "$(wc -l <eight.failures)" -eq 3 ] ||
    fail "$command -j 8 named other failures than the three broken files: $(cat eight.output)"
  cmp -s one.failures eight.failures || fail "$command: -j 1 and -j 8 name other failures"
  [ "$(ls eight | wc -l)" -eq 200 ] || fail "$command -j 8 wrote $(ls eight | wc -l) files, want 200"
  diff -r one eight >/dev/null || fail "$command: -j 8 wrote other files than -j 1"
  rm -rf one eight one.* eight.*
done
finish
