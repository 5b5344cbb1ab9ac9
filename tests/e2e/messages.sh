#!/usr/bin/env bash
# What the host says of a file beyond the filter's result: the cause a
# failure's bytes show (with the rows delivered), what a load leaves out
# (bytes and images after the first, 16-bit samples saved as 8 bits, the
# low bits of a number too large for its sample, a comment before the
# raster), images of no pixels, and --strict, which fails a file for any of
# it and writes no output.
. "$(dirname "$0")/lib.sh"
fresh_work
s=samples/p6_24x16_max255.ppm
png=0
host --help | grep -q '^  png ' && png=1

head -c $((13 + 72 * 5 + 30)) $s > truncated.ppm # 5 rows and part of the 6th
printf '\211PNG\r\n\032\n\0\0\0\rIHDR' > photo.ppm
printf 'P2\n2 2\n9\n1 2\n3 z\n' > stopped.pgm
cat $s $s > two.ppm
printf 'P5 0 3 255\n' > zerowidth.pgm
printf 'P2 3 1 100\n50 300 100\n' > wide.pgm
printf 'P2\n3 1\n9\n# c\n1 2 3\n' > comment.pgm
pgmramp -lr 8 2 | pamdepth 65535 > deep.pgm 2>/dev/null || printf 'P5 2 1 65535\n\001\002\003\004' > deep.pgm

# Failures: the cause in the file's bytes, and for a load the rows delivered.
expect 1 '^pnmhost: truncated\.ppm: RESULT_BAD_FORMAT \(-9\): the raster ends after 5 of 16 rows: 390 of 1,152 bytes; 5 of 16 rows delivered$' \
  check truncated.ppm
expect 1 '^pnmhost: truncated\.ppm: RESULT_BAD_FORMAT \(-9\): the raster ends after 5 of 16 rows: 390 of 1,152 bytes; 5 of 16 rows delivered$' \
  convert truncated.ppm out.ppm
[ -e out.ppm ] && fail "a failed convert left out.ppm"
expect 1 '^pnmhost: photo\.ppm: RESULT_BAD_FORMAT \(-9\): a PNG file, not PNM$' info photo.ppm
expect 1 "^pnmhost: stopped\.pgm: RESULT_BAD_FORMAT \(-9\): byte 0x7a \('z'\) at offset 15 stops the ASCII raster in row 2 of 2; 1 of 2 rows delivered$" \
  convert stopped.pgm out.pgm
# A header is complete once its last number has begun, and the raster is
# measured from where the filter's header ends (its comment runs to LF only).
printf 'P5 10 10 255' > bare.pgm
printf 'P4 8 2' > bare.pbm
printf 'P5\n2 1\n255#c\r\001\002' > cr.pgm
expect 1 '^pnmhost: bare\.pgm: RESULT_BAD_FORMAT \(-9\): the raster ends after 0 of 10 rows: 0 of 100 bytes; 0 of 10 rows delivered$' \
  check bare.pgm
expect 1 '^pnmhost: bare\.pbm: RESULT_BAD_FORMAT \(-9\): the raster ends after 0 of 2 rows: 0 of 2 bytes; 0 of 2 rows delivered$' \
  check bare.pbm
expect 1 '^pnmhost: cr\.pgm: RESULT_BAD_FORMAT \(-9\): the raster ends after 0 of 1 rows: 0 of 2 bytes; 0 of 1 rows delivered$' \
  convert cr.pgm out.pgm
if [ $png = 1 ]; then
  expect 1 '^pnmhost: truncated\.ppm: .*the raster ends after 5 of 16 rows.*; 5 of 16 rows delivered$' png truncated.ppm out.png
fi

# Bytes after the image: a warning, the first image converted, the count in info.
host convert - - --to ppm <two.ppm >first.ppm 2>.output
grep -q '^pnmhost: warning: standard input: 1,165 bytes after the image: a second image follows; only the first is read$' .output ||
  fail "two images on standard input: $(cat .output)"
host convert $s want.ppm && cmp -s first.ppm want.ppm || fail "the first of two images is not what was converted"
expect 0 '^pnmhost: note: two\.ppm: the file holds 2 images, one after another; the filter reads only the first$' info two.ppm
expect 0 '"maxval": 255, "images": 2}' info --json two.ppm
{ cat $s; printf 'xyz'; } > junk.ppm
expect 0 '^pnmhost: warning: junk\.ppm: 3 bytes after the image, not read$' check junk.ppm
{ cat $s; printf '\n\n'; } > newline.ppm
capture check newline.ppm
grep -q warning <<<"$output" && fail "whitespace after the image earns a warning: $output"

# 16-bit samples saved as 8 bits: once per file; png keeps 16 bits.
expect 0 "^pnmhost: warning: deep8\.pgm: 16-bit samples saved as 8 bits" convert deep.pgm deep8.pgm
[ "$(grep -c warning <<<"$output")" -eq 1 ] || fail "not one warning for a 16-bit file: $output"
if [ $png = 1 ]; then
  capture png deep.pgm deep.png
  grep -q warning <<<"$output" && fail "png warns of 16 bits it keeps: $output"
fi

# What a row holds for a number too large for its sample.
expect 0 '^pnmhost: warning: wide\.pgm: 1 sample above maxval 100: 1 above 255, which the row holds by its low 8 bits, clamped to 100 only where those are above it \(300 is loaded as 44\)$' \
  check wide.pgm
expect 1 '^pnmhost: note: comment\.pgm: other readers see 3 x 1 pixels, maxval 9 and skip the comment at byte 9 before the raster' \
  check comment.pgm

# No pixels: refused before the load; info still describes the header.
expect 1 '^pnmhost: zerowidth\.pgm: the image is 0 x 3 pixels: it has no pixels to load' check zerowidth.pgm
expect 1 '^pnmhost: zerowidth\.pgm: the image is 0 x 3 pixels' convert zerowidth.pgm zero.pgm
expect 0 'zerowidth\.pgm +P5 +105 +0 +3 ' info zerowidth.pgm

# --strict: a note or warning fails the file, and no output is written.
expect 1 '^pnmhost: strict\.pgm: not written: --strict, and the input has a note or warning$' \
  convert --strict two.ppm strict.pgm
[ -e strict.pgm ] && fail "--strict wrote strict.pgm"
echo "keep me" > kept.pgm
expect 1 'not written: --strict, and the output would have had a warning: 16-bit samples saved as 8 bits' \
  convert deep.pgm kept.pgm --strict
[ "$(cat kept.pgm)" = "keep me" ] || fail "--strict replaced kept.pgm"
expect 1 '^pnmhost: wide\.pgm: failed by --strict: it has a note or warning$' check --strict wide.pgm
expect 1 '^pnmhost: two\.ppm: failed by --strict' info --strict two.ppm
expect 1 '^pnmhost: lower\.pgm: failed by --strict' convert --strict --to ppm $s lower.pgm
expect 0 '^samples/p6_24x16_max255\.ppm: OK' check --strict $s
mkdir strictdir
expect 1 'two\.pgm: not written: --strict' convert --strict --to pgm -o strictdir two.ppm $s
[ -e strictdir/two.pgm ] && fail "--strict -o wrote strictdir/two.pgm"
[ -e strictdir/p6_24x16_max255.pgm ] || fail "--strict -o did not convert the file without remarks"
if [ $png = 1 ]; then
  expect 1 'not written: --strict' png --strict two.ppm strict.png
  [ -e strict.png ] && fail "--strict wrote strict.png"
fi
finish
