#!/usr/bin/env bash
# The example host, built from the unpacked package alone (its headers and
# its MinGW import library, nothing of the source tree) as C99 and as C++11
# with -Wall -Wextra -pedantic -Werror, then run under Wine beside the
# package's DLLs: the rows and palette it loads from every sample equal the
# native host's reading (check --digest), the 16-bit samples it prints equal
# netpbm's, the P5 it saves is the gray netpbm's reading of the colour image
# gives, both builds behave alike, an existing output is left alone, and
# beside a filter that plays a file changed between fltInfo and fltLoad
# (changing_filter.c) the example copies nothing beyond a strip or its own
# rows and says the file changed. Skipped (77) when the native host is not
# built.
# Usage: example_test.sh ZIP
. "$(dirname "$0")/../e2e/lib.sh"
native=${E2E_NATIVE_HOST:-}
if [ -z "$native" ] || [ ! -x "$native" ]; then
  echo "no native pnmhost (PNM_NATIVE_BUILD_DIR unset or not built): skipped"
  exit 77
fi
. "$(dirname "$0")/kit.sh"

flags=(-Wall -Wextra -pedantic -Werror -municode -Iinclude)
i686-w64-mingw32-gcc -std=c99 "${flags[@]}" examples/example_host.c lib/libhostkernel.dll.a -o host_c99.exe ||
  fail "the example does not build as C99 from the package"
i686-w64-mingw32-g++ -std=c++11 "${flags[@]}" -static-libgcc -static-libstdc++ -x c++ examples/example_host.c \
  -x none lib/libhostkernel.dll.a -o host_cxx11.exe || fail "the example does not build as C++11 from the package"
[ -f host_c99.exe ] && [ -f host_cxx11.exe ] || finish

digest() { sed -n 's/.*\(rows 0x[0-9a-f]* palette 0x[0-9a-f]*\).*/\1/p'; }

colour=samples/p6_24x16_max255.ppm
for sample in samples/*.p?m; do
  out=gray_$(basename "$sample").pgm
  run ./host_c99.exe "$colour" "$sample" "$out" || { fail "example on $sample: $errors"; continue; }
  have=$(sed -n 2p <<<"$output" | digest)
  want=$("$native" check --digest "$sample" | digest)
  [ -n "$want" ] || fail "the native host printed no digest for $sample"
  [ "$have" = "$want" ] || fail "$sample: the example loaded '$have', the native host '$want'"
  # "NAME: W x H, BPP bpp, ...": 16-bit images show up to 8 samples of their first row.
  read -r width bpp < <(sed -n '2s/^[^:]*: \([0-9]*\) x [0-9]*, \([0-9]*\) bpp.*/\1 \2/p' <<<"$output")
  if [ "$bpp" = 16 ] || [ "$bpp" = 48 ]; then
    count=$((width * bpp / 16 < 8 ? width * bpp / 16 : 8))
    have=$(sed -n 's/.*first samples //p' <<<"$output")
    # A pixmap's samples load on the full range, a graymap's as stored.
    if [ "$bpp" = 48 ]; then want=$(pamdepth 65535 "$sample" | values - | head -n "$count" | xargs)
    else want=$(values "$sample" | head -n "$count" | xargs); fi
    [ "$have" = "$want" ] || fail "$sample: first samples '$have', netpbm reads '$want'"
  fi
done
run ./host_cxx11.exe "$colour" samples/p2_5x4_max4095.pgm gray_cxx11.pgm || fail "C++ example: $errors"
cxx_output=$output
run ./host_c99.exe "$colour" samples/p2_5x4_max4095.pgm gray_c99.pgm
[ "$output" = "${cxx_output//gray_cxx11/gray_c99}" ] || fail "the C and the C++ example print differently"
cmp -s gray_c99.pgm gray_cxx11.pgm || fail "the C and the C++ example save different files"

# The saved P5: maxval 255 from the palette, each pixel the luma the example computes.
[ "$(head -c 2 gray_c99.pgm)" = P5 ] || fail "the example's save is not a P5 file"
[ "$(pamfile gray_c99.pgm 2>/dev/null | grep -o 'maxval 255')" = "maxval 255" ] || fail "saved maxval: $(pamfile gray_c99.pgm)"
want=$(values "$colour" | paste - - - | awk '{ print int((77 * $1 + 150 * $2 + 29 * $3 + 128) / 256) }' | xargs)
[ "$(values gray_c99.pgm | xargs)" = "$want" ] || fail "the saved P5 is not the gray of $colour"

cp gray_c99.pgm before.pgm
if run ./host_c99.exe "$colour" samples/p2_5x4_max4095.pgm gray_c99.pgm; then
  fail "the example wrote over an existing file"
fi
grep -q 'exists' <<<"$errors" || fail "no message for an existing output: $errors"
cmp -s gray_c99.pgm before.pgm || fail "the existing output changed"

# The file as fltLoad finds it may not be the one fltInfo described: the
# stand-in filter's strips are those of a narrower, a taller or a shorter
# file, or not the kernel's at all. Each case follows a file loaded as
# described, which shows that the example still loads what fits.
mkdir changing
cp host_c99.exe hostkernel.dll changing/
i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -pedantic -Werror -Iinclude -shared -Wl,--kill-at \
  "$here/changing_filter.c" lib/libhostkernel.dll.a -o changing/pnmfilter.dll || fail "the changing filter does not build"
printf k >changing/kept.ppm
for kind in n f t s; do
  printf %s "$kind" >"changing/$kind.ppm"
  if run changing/host_c99.exe changing/kept.ppm "changing/$kind.ppm" "changing/out_$kind.pgm"; then
    fail "case $kind: the example loaded rows of a changed file: $output"
    continue
  fi
  [ "$(sed -n 1p <<<"$output")" = "changing/kept.ppm: 4 x 2, 24 bpp, 2 rows, rows 0xb1751cbd palette 0x811c9dc5" ] ||
    fail "case $kind: the file that did not change: $output"
  [ "$errors" = "example_host: changing/$kind.ppm: the file changed while it was being read (-1001)" ] ||
    fail "case $kind: $errors"
done
finish
