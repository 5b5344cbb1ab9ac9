#!/usr/bin/env bash
# Rows as wide as a file may say: every size the host derives from them is
# checked, so the 32-bit host neither wraps a size nor aborts on a failed
# allocation, and rows too wide for 32-bit sizes are named so.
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
finish
