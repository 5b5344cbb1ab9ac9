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
  check cr.pgm
if [ $png = 1 ]; then
  expect 1 '^pnmhost: truncated\.ppm: .*the raster ends after 5 of 16 rows.*; 5 of 16 rows delivered$' png truncated.ppm out.png
fi

# Bytes after the image: a warning, the first image converted, the count in info.
host convert - - --to ppm <two.ppm >first.ppm 2>.output
grep -q '^pnmhost: warning: standard input: 1,165 bytes after the image: a second image follows; only the first is read$' .output ||
  fail "two images on standard input: $(cat .output)"
host convert $s want.ppm && cmp -s first.ppm want.ppm || fail "the first of two images is not what was converted"
expect 0 '^pnmhost: note: two\.ppm: the file holds 2 images, one after another; the filter reads only the first$' info two.ppm
expect 0 '"maxval": 255, "images": 2, "format": "P6", "imageSize": 1152}' info --json two.ppm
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

# Where other readers see another picture, convert and png write nothing
# (status 1) unless --as-loaded; info and check keep the note.
printf 'P2\n3 2\n 255\n0 1 2 3 4 5\n' > sp.pgm
printf 'P5\n2 2\r\n\r\n255\n\001\002\003\004' > crlf.pgm
printf 'P1\n3 1\n1 # 0 \n0 1\n' > p1comment.pbm
printf 'P1\n3 1\n# a comment\n1 0 1\n' > p1before.pbm
printf 'P1\n3 1\n1x0y1\n' > p1junk.pbm
spnote='other readers see 3 x 2 pixels, maxval 255; this filter reads 3 x 2, maxval 0'
expect 1 "^pnmhost: sp\.pgm: $spnote: not written, as other readers would see another picture \(--as-loaded writes what this filter reads\)\$" \
  convert sp.pgm out.pgm
[ -e out.pgm ] && fail "a refused convert wrote out.pgm"
[ "$(grep -c 'other readers' <<<"$output")" -eq 1 ] || fail "the refusal is said more than once: $output"
expect 0 "^pnmhost: note: sp\.pgm: $spnote\$" convert --as-loaded sp.pgm out.pgm
[ -e out.pgm ] || fail "--as-loaded wrote no out.pgm"
rm -f out.pgm
expect 0 "^pnmhost: note: sp\.pgm: $spnote\$" info sp.pgm
expect 1 'crlf\.pgm: other readers see 2 x 2 pixels, maxval 255; this filter reads 2 x 2, maxval 0: not written' \
  convert crlf.pgm - --to P5
if [ $png = 1 ]; then
  expect 1 "^pnmhost: sp\.pgm: $spnote: not written" png sp.pgm out.png
  [ -e out.png ] && fail "a refused png wrote out.png"
  expect 0 "^pnmhost: note: sp\.pgm: $spnote\$" png --as-loaded sp.pgm out.png
fi
# P1 rasters: a comment's digits become pixels (a note; convert refuses),
# bytes neither 0, 1 nor whitespace are skipped (a warning); a comment
# without digits before the raster is nothing to tell.
p1note='other readers skip the comment at byte 9 in the P1 raster; this filter reads the digits 0 and 1 of comments there as pixels \(1 digit\), so the pixels differ from there on'
expect 0 "^pnmhost: note: p1comment\.pbm: $p1note\$" check p1comment.pbm
expect 1 "^pnmhost: p1comment\.pbm: $p1note: not written" convert p1comment.pbm out.pbm
[ -e out.pbm ] && fail "a refused convert wrote out.pbm"
expect 0 "^pnmhost: note: p1comment\.pbm: $p1note\$" convert --as-loaded p1comment.pbm out.pbm
expect 1 'failed by --strict' check --strict p1comment.pbm
expect 0 '^p1before\.pbm: OK, 3 x 1 pixels' check --strict p1before.pbm
[ "$(wc -l <<<"$output")" -eq 1 ] || fail "a comment before a P1 raster earns a remark: $output"
expect 0 "^pnmhost: warning: p1junk\.pbm: 2 bytes in the P1 raster neither 0, 1 nor whitespace skipped, the first 0x78 \('x'\) at offset 8; netpbm refuses such files\$" \
  check p1junk.pbm
capture check --quiet p1junk.pbm
grep -q warning <<<"$output" && fail "--quiet left a warning: $output"
# The failure names the filter's stop, and what other readers make of it.
printf 'P2\n3 3X\n' > stopX.pgm
printf 'P2\n3 1\n9\n1 2 3' > lastnumber.pgm
expect 1 "^pnmhost: stopX\.pgm: RESULT_HEADER_SYNTAX \(-12\): byte 0x58 \('X'\) at offset 6 stops the header: this filter wants whitespace after the height\$" \
  info stopX.pgm
expect 1 '^pnmhost: lastnumber\.pgm: RESULT_BAD_FORMAT \(-9\): the file ends inside the last number \(byte 14\)' check lastnumber.pgm

# The same bytes read from a file and from standard input alike: the copy
# of standard input holds what the filter's header declares.
{ printf 'P5 #\r1 1 255\n300 300 255\n'; head -c 90000 /dev/zero; } > crcomment.pgm
host check --digest crcomment.pgm > fromfile.txt 2>&1
host check --digest - < crcomment.pgm > fromstdin.txt 2>&1
[ "$(sed 's/crcomment\.pgm/IN/' fromfile.txt)" = "$(sed 's/standard input/IN/' fromstdin.txt)" ] ||
  fail "a file and standard input read otherwise: $(cat fromfile.txt fromstdin.txt)"
grep -q 'OK, 300 x 300 pixels' fromstdin.txt || fail "standard input is not read whole: $(cat fromstdin.txt)"

# A batch shows one warning of a kind, then how many files had it;
# --quiet none.
mkdir deeps
for i in 1 2 3; do cp deep.pgm deeps/deep$i.pgm; done
expect 0 'warning: 16-bit samples saved as 8 bits in 3 files \(the first named above\)$' \
  convert --to pgm -o deepout -j 2 deeps/deep1.pgm deeps/deep2.pgm deeps/deep3.pgm
[ "$(grep -c warning <<<"$output")" -eq 2 ] || fail "not one warning and a summary: $output"
expect 0 '^$' convert --quiet --to pgm -o deepout deeps/deep1.pgm deeps/deep2.pgm deeps/deep3.pgm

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
