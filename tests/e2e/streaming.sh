#!/usr/bin/env bash
# check and convert hold a few rows, not the image: their peak resident
# memory stays far below the image's size. Sparse files of zeros, so that
# no test writes gigabytes. The image checked is 4 GiB, or of side
# E2E_CHECK_SIDE: the sanitizer build checks a smaller one (scripts/test.sh
# runs the 4 GiB one on the bench (Release) build's host).
. "$(dirname "$0")/lib.sh"
fresh_work
limit=$((64 * 1024)) # KiB
side=${E2E_CHECK_SIDE:-65536}

peak() { # ARGS...: runs the host, $output its stdout and stderr, $kib its peak resident memory
  local status
  if [ -n "$E2E_WINE" ]; then
    /usr/bin/time -f %M -o peak.txt "$E2E_WINE" "$E2E_HOST" "$@" >.output 2>&1
  else
    /usr/bin/time -f %M -o peak.txt "$E2E_HOST" "$@" >.output 2>&1
  fi
  status=$?
  output=$(cat .output)
  kib=$(tail -n 1 peak.txt)
  return $status
}

# side x side bytes of rows, checked.
printf 'P5\n%d %d\n255\n' "$side" "$side" >huge.pgm
truncate -s $(($(stat -c %s huge.pgm) + side * side)) huge.pgm
peak check huge.pgm || fail "check of $side x $side: $output"
grep -q "^huge.pgm: OK, $side x $side pixels, 8 bpp, $side rows" <<<"$output" || fail "check of $side x $side: $output"
[ "$kib" -lt "$limit" ] || fail "check of a $((side * side >> 20)) MiB image took $kib KiB"

# 256 MiB of rows converted into 32 MiB of bitmap.
printf 'P5\n16384 16384\n255\n' >large.pgm
truncate -s $((19 + 16384 * 16384)) large.pgm
peak convert large.pgm large.pbm --to P4 || fail "convert of 16384 x 16384: $output"
[ "$kib" -lt "$limit" ] || fail "convert of a 256 MiB image took $kib KiB"
header=$(head -c 30 large.pbm | head -n 3 | wc -c)
[ "$(stat -c %s large.pbm)" -eq $((header + 16384 * 16384 / 8)) ] || fail "large.pbm has $(stat -c %s large.pbm) bytes"
# Black all through: every raster byte is 0xFF.
[ -z "$(tail -c +$((header + 1)) large.pbm | tr -d '\377' | head -c 1)" ] || fail "large.pbm is not all black"
rm -f large.pbm
finish
