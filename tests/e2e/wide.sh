#!/usr/bin/env bash
# Rows as wide as a file may say: every size the host derives from them is
# checked, so the 32-bit host neither wraps a size nor aborts on a failed
# allocation, and rows too wide for 32-bit sizes are named so; rows that
# would outweigh their file are refused before anything is allocated, and
# a batch's rows share one budget.
. "$(dirname "$0")/lib.sh"
fresh_work

# A P4 row of 1431655766 pixels (170 MiB, sparse): three samples a pixel
# wrapped to 3 bytes in 32 bits, and the 32-bit host wrote past them.
printf 'P4\n1431655766 1\n' >wide.pbm
truncate -s $((16 + 178956971)) wide.pbm
capture convert wide.pbm out.pbm --to P4
status=$?
if [ "$status" -eq 0 ]; then
  [ "$(stat -c %s out.pbm)" -eq $((29 + 178956971)) ] || fail "wide P4: $(stat -c %s out.pbm) bytes written"
elif [ "$status" -ne 1 ] || ! grep -q 'memory' <<<"$output"; then
  fail "wide P4 --to P4: status $status, want 0, or 1 for want of memory:"$'\n'"$output"
fi
rm -f out.pbm

# A P1 of 536870912 x 0: the host's scratch row of 1.5 GiB failed to
# allocate and aborted the 32-bit host; now it has no pixels and is refused
# before anything is allocated.
printf 'P1\n536870912 0\n' >wide0.pbm
capture convert wide0.pbm out0.pbm --to P4
status=$?
[ "$status" -eq 1 ] && grep -q 'wide0\.pbm: the image is 536870912 x 0 pixels: it has no pixels to load' <<<"$output" ||
  fail "P1 536870912 x 0 --to P4: status $status:"$'\n'"$output"

# fltInfo takes these headers; their rows' bits wrap in 32 bits.
printf 'P6\n400000000 0\n65535\n' >wide48.ppm
printf 'P5\n536870912 0\n255\n' >wide8.pgm
for case in wide48.ppm:400000000:48 wide8.pgm:536870912:8; do
  IFS=: read -r file width bits <<<"$case"
  capture check "$file"
  [ $? -eq 1 ] && grep -q "^pnmhost: $file: rows of $width pixels at $bits bits are too wide for 32-bit sizes$" <<<"$output" ||
    fail "check of $file:"$'\n'"$output"
done
capture convert samples/p6_5x3_max65535.ppm ok.ppm --to P6 || fail "a narrow convert after them"

peak() { # ARGS...: runs the host, $output its stdout and stderr, $kib its peak resident memory
  /usr/bin/time -f %M -o peak.txt "${E2E_WINE:-env}" "$E2E_HOST" "$@" >.output 2>&1
  local status=$?
  output=$(cat .output)
  kib=$(tail -n 1 peak.txt)
  return $status
}

# A complete image whose row is 2^28 bytes: its bits pass the filter's
# signed 32-bit sizes (sparse, 256 MiB).
printf 'P5\n268435456 1\n255\n' >bits.pgm
truncate -s $((19 + 268435456)) bits.pgm
expect 1 '^pnmhost: bits\.pgm: rows of 268435456 pixels at 8 bits are too wide for 32-bit sizes$' check bits.pgm
rm -f bits.pgm

# 22 bytes declaring a row of 256 MiB: refused before the filter allocates
# it, alone and eight at a time.
for i in 1 2 3 4 5 6 7 8; do printf 'P5 268435455 1 255\n123' >short$i.pgm; done
peak check short1.pgm
[ $? -eq 1 ] && [ "$kib" -lt $((96 * 1024)) ] &&
  grep -q "^pnmhost: short1\.pgm: the raster ends after 0 of 1 rows: 3 of 268,435,455 bytes; not loaded: the filter's buffers for one row (536,870,911 bytes) would outweigh the file$" <<<"$output" ||
  fail "check of a 22-byte header of 256 MiB rows: $kib KiB, $output"
peak convert --to pgm -j 8 -o shorts short?.pgm
[ $? -eq 1 ] && [ "$kib" -lt $((128 * 1024)) ] && [ "$(grep -c 'not loaded' <<<"$output")" -eq 8 ] ||
  fail "a batch of eight: $kib KiB, $output"

# Three files with rows of 64 MiB: on three threads the batch holds the rows
# of about one at a time, as on one.
for i in 1 2 3; do
  printf 'P5\n67108864 1\n255\n' >row$i.pgm
  truncate -s $((18 + 67108864)) row$i.pgm
done
peak convert --to pgm -j 1 -o rows1 row1.pgm row2.pgm row3.pgm || fail "rows of 64 MiB, -j 1: $output"
alone=$kib
peak convert --to pgm -j 3 -o rows3 row1.pgm row2.pgm row3.pgm || fail "rows of 64 MiB, -j 3: $output"
[ "$kib" -lt $((alone * 3 / 2)) ] || fail "rows of 64 MiB: $kib KiB on three threads against $alone KiB on one"
rm -rf row?.pgm rows1 rows3

# A 16-bit P6 header whose raster passes 2^64 bytes (6 x 1431724848 x
# 2147380029 wraps to 11,936) after an image: counted, never complete.
{ cat samples/p5_16x8_max255.pgm; printf 'P6 1431724848 2147380029 65535\n'; head -c 11936 /dev/zero
  cat samples/p5_16x8_max255.pgm; } >wrap.pgm
expect_stdout 0 '"images": 2,' info --json wrap.pgm
"${E2E_WINE:-env}" "$E2E_HOST" info --json - <wrap.pgm >.output 2>/dev/null
grep -q '"images": 2,' .output || fail "info --json - of the wrapping header: $(cat .output)"
finish
