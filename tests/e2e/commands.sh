#!/usr/bin/env bash
# The host's commands as a table: arguments, the exit status wanted and a
# pattern (extended regular expression) that the output must hold. Run on
# the samples and on broken files made here: a missing file, a file that is
# not PNM, a header with a bad byte, a truncated raster, a size the host
# refuses, an unwritable destination, bad arguments, IN equal to OUT; and
# headers that other readers read otherwise, with what netpbm reads of them.
. "$(dirname "$0")/lib.sh"
fresh_work

printf 'hello, world\n' > notpnm.txt
: > empty.pgm
printf 'P5\n3 x2\n255\n' > syntax.pgm
head -c $((13 + 72 * 5 + 30)) samples/p6_24x16_max255.ppm > truncated.ppm # 5 rows and part of the 6th
head -c -1 samples/p2_7x5_max15.pgm > noeol.pgm # the last number has no whitespace behind it
printf 'P5\n100000 100000\n255\n' > huge.pgm
printf 'P4\n4294967295 1\n' > negative.pbm
mkdir adir
cp samples/p5_16x8_max255.pgm ./-dash.pgm
echo "keep me" > kept.ppm
cp samples/p2_7x5_max15.pgm 'café_中.pgm'
cp samples/p2_7x5_max15.pgm abcdefg.pgm # as wide as café_中.pgm on a terminal
# Headers that other readers read otherwise, each with a raster they accept.
printf 'P2 4  4 15\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 0\n' > twoblank.pgm
printf 'P5 2 2\r\n\r\n255\r\nabcd' > crlf.pgm
printf 'P2 3 2 9x1 2 3 4 5 6\n' > junk.pgm
printf 'P6 1 1 000\nabc' > zero.ppm
# Samples above the maxval: ASCII (two numbers beyond 8 bits), raw 8-bit,
# raw and ASCII 16-bit, and two past the 64 KiB head the host reads first.
printf 'P2 3 2 15\n1 20 30 300 4 256\n' > above.pgm
printf 'P6 2 1 100\n\001\310\377\000\144\145' > above.ppm
printf 'P5 2 1 1000\n\003\350\007\320' > above16.pgm
printf 'P3 1 1 1000\n1000 70000 1001\n' > above16.ppm
{ printf 'P5\n300 300\n100\n'; head -c 89999 /dev/zero; printf '\310'; } > abovefar.pgm
{ printf 'P2 200 200 100\n'; yes 0 | head -n 39999 | tr '\n' ' '; printf '150\n'; } > abovefar2.pgm
printf 'P6 1 1 255\n\000\000\000' > black.ppm
# A dark pixmap and a graymap of maxval 15, for what a saved file means.
printf 'P6\n1 1\n255\n\020\040\100' > dark.ppm
printf 'P5\n2 1\n15\n\000\017' > gray15.pgm

s=samples
# Samples.
expect 0 'FILE +FORMAT CODE +WIDTH +HEIGHT +MAXVAL +BPP +IMAGESIZE' info $s/p1_11x5_cross.pbm
expect 0 'p1_11x5_cross\.pbm +P1 +102 +11 +5 +1 +1 +20 +1 +0 +1 +1' info $s/p1_11x5_cross.pbm
expect 0 'p5_9x6_max1000\.pgm +P5 +105 +9 +6 +1000 +16 +120 +1 +2 +1 +1' info $s/p5_9x6_max1000.pgm
expect 0 '"formatCode": 107, "width": 5, "height": 3, "bitsPerPixel": 48, "imageSizeLow": 96' info --json $s/p6_5x3_max65535.ppm
expect 0 '"pageCount": 1, "maxval": 65535, "images": 1, "format": "P6", "imageSize": 96}' info --json $s/p6_5x3_max65535.ppm
expect 0 '"pageCount": 1, "maxval": 1, "images": 1, "format": "P4", "imageSize": 28}' info --json $s/p4_13x7_checker.pbm
# The image size in 64 bits, where the record's 32-bit one wraps.
expect 0 '"imageSizeLow": 1410065408, "imageSizeHigh": 0, .*"format": "P5", "imageSize": 10000000000}' info --json huge.pgm
# Columns aligned by display width: é one column, 中 two.
expect_stdout 0 '^FILE {9}FORMAT' info 'café_中.pgm' abcdefg.pgm
expect_stdout 0 '^café_中\.pgm  P2 ' info 'café_中.pgm' abcdefg.pgm
expect_stdout 0 '^abcdefg\.pgm  P2 ' info 'café_中.pgm' abcdefg.pgm
# Headers other readers read otherwise: a note, and the status stays.
expect 0 'note: twoblank\.pgm: other readers see 4 x 4 pixels, maxval 15; this filter reads 4 x 0, maxval 4' \
  info twoblank.pgm
expect 0 'note: crlf\.pgm: other readers see 2 x 2 pixels, maxval 255; this filter reads 2 x 2, maxval 0' info crlf.pgm
expect 0 'note: zero\.ppm: other readers refuse the header \(maxval 0\); this filter reads 1 x 1, maxval 0' info zero.ppm
expect 1 'note: junk\.pgm: other readers see 3 x 2 pixels, maxval 9; this filter refuses the header' info junk.pgm
capture info $s/*.p?m syntax.pgm
grep -q 'note:' <<<"$output" && fail "info notes a header that other readers read alike:"$'\n'"$output"
expect 0 'p2_7x5_max15\.pgm: OK, 7 x 5 pixels, 8 bpp, 5 rows, palette of 16 entries' check $s/*.p?m
expect 0 'p4_13x7_checker\.pbm: OK, 13 x 7 pixels, 1 bpp, 7 rows, palette of 2 entries' check $s/p4_13x7_checker.pbm
expect 0 '-dash\.pgm: OK' check -- -dash.pgm
expect 0 'café_中\.pgm: OK, 7 x 5 pixels' check 'café_中.pgm'
expect 0 '^$' convert 'café_中.pgm' 'ünï_😀.pgm' --to pgm-raw
expect 0 'ünï_😀\.pgm: OK, 7 x 5 pixels' check 'ünï_😀.pgm'
expect 0 '^$' convert $s/p3_6x4_bars.ppm bars.pgm --to=P5
expect 0 '^$' convert --invert --to pbm-raw $s/p5_16x8_max255.pgm inverted.pbm
# Failures of a file: the name, the code's name, number and meaning.
expect 1 'missing\.pgm: RESULT_OPEN_FAILED \(-10\): the file could not be opened: no such file' info missing.pgm
expect 1 'missing\.pgm: RESULT_OPEN_FAILED \(-10\)' check missing.pgm
expect 1 'adir: RESULT_OPEN_FAILED \(-10\): .*: is a directory' check adir
expect 1 'notpnm\.txt: RESULT_BAD_FORMAT \(-9\): no PNM magic number: the file begins with 0x68' info notpnm.txt
expect 1 'empty\.pgm: RESULT_READ_FAILED \(-7\)' info empty.pgm
expect 1 'syntax\.pgm: RESULT_HEADER_SYNTAX \(-12\)' info syntax.pgm
expect 1 'truncated\.ppm: RESULT_BAD_FORMAT \(-9\): .*; 5 of 16 rows delivered' check truncated.ppm
expect 1 'noeol\.pgm: RESULT_BAD_FORMAT \(-9\): .*; 4 of 5 rows delivered' check noeol.pgm
expect 1 'huge\.pgm: RESULT_BAD_FORMAT \(-9\): .*; 0 of 100000 rows delivered' check huge.pgm
expect 1 'negative\.pbm: RESULT_HEADER_SYNTAX \(-12\)' check negative.pbm
expect 1 'p1_11x5_cross\.pbm +P1' info $s/p1_11x5_cross.pbm missing.pgm
expect 1 '"file": "missing.pgm", "result": -10, "error": "RESULT_OPEN_FAILED' info --json missing.pgm
expect_stdout 1 '^$' info missing.pgm notpnm.txt # no header row when nothing was described
expect 1 'truncated\.ppm: RESULT_BAD_FORMAT' convert truncated.ppm kept.ppm --to P6
expect 1 'no/such/dir/out\.pgm: cannot create a file in its folder' \
  convert $s/p5_16x8_max255.pgm no/such/dir/out.pgm --to P5
expect 1 'adir: is a directory' convert $s/p5_16x8_max255.pgm adir --to P5
# Bad arguments.
expect 2 'usage: pnmhost COMMAND' # no arguments at all
expect 2 "unknown command 'bogus'" bogus
expect 2 'pnmhost info: no file given' info
expect 2 "pnmhost info: unknown option '--xml'" info --xml $s/p1_11x5_cross.pbm
expect 2 "pnmhost check: unknown option '--fast'" check --fast $s/p1_11x5_cross.pbm
expect 2 "pnmhost convert: 'out\.img' has no \.pbm, \.pgm, \.ppm or \.pnm name to tell the format by; give --to FORMAT" \
  convert $s/p1_11x5_cross.pbm out.img
expect 2 'pnmhost convert: standard output has no name to tell the format by; give --to FORMAT' \
  convert $s/p1_11x5_cross.pbm -
expect 2 "pnmhost convert: unknown format 'P7'" convert $s/p1_11x5_cross.pbm out.pbm --to P7
expect 2 "pnmhost convert: option '--to' needs a value" convert $s/p1_11x5_cross.pbm out.pbm --to
expect 2 'pnmhost convert: --plain contradicts --to P5, a raw format' convert $s/p1_11x5_cross.pbm out.pgm --to P5 --plain
# An option given twice is an error, not "the last one wins".
expect 2 "pnmhost convert: option '--to' given twice" convert $s/p1_11x5_cross.pbm out.pgm --to P5 --to=P2
expect 2 "pnmhost convert: option '--invert' given twice" convert --invert $s/p1_11x5_cross.pbm out.pgm --invert
expect 2 "pnmhost convert: option '--jobs' given twice" convert --to P5 -o . -j 2 --jobs=3 $s/p1_11x5_cross.pbm
expect 2 "pnmhost convert: option '--plain' takes no value" convert --plain=yes $s/p1_11x5_cross.pbm out.pgm
expect 2 "pnmhost info: option '--json' given twice" info --json --json $s/p1_11x5_cross.pbm
expect 2 "pnmhost check: option '--digest' given twice" check --digest $s/p1_11x5_cross.pbm --digest
expect 2 "pnmhost convert: -j takes a number of jobs from 1 to 64, not '0'" convert --to P5 -o . -j 0 $s/*.p?m
expect 2 "pnmhost convert: -j takes a number of jobs from 1 to 64, not 'x'" convert --to P5 -o . -jx $s/*.p?m
expect 2 'pnmhost convert: -o DIR needs --to FORMAT' convert -o . $s/p1_11x5_cross.pbm
expect 2 "pnmhost convert: '-' \(standard input\) has no name to keep in \." convert --to P5 -o . -
expect 2 'pnmhost convert: needs IN and OUT, got 3 file\(s\); -o DIR converts many' convert $s/p1_11x5_cross.pbm a b
expect 2 'pnmhost convert: needs IN and OUT, got 1 file' convert $s/p1_11x5_cross.pbm --to P4
expect 2 'pnmhost convert: OUT is IN' convert $s/p1_11x5_cross.pbm $s/p1_11x5_cross.pbm --to P4
expect 2 'pnmhost convert: OUT is IN' convert $s/p1_11x5_cross.pbm ./$s/../$s/p1_11x5_cross.pbm --to P4
for command in info check convert png; do
  expect 0 "usage: pnmhost $command" $command --help
done
expect 0 'Exit status: 0 success' --help
expect 0 'convert --to FORMAT -o DIR \[-j N\] FILE\.\.\.' --help
expect 0 'pnmhost convert IN OUT \[--to FORMAT\] \[--plain\] \[--invert\]' convert --help
expect 0 'pnmhost convert --to FORMAT -o DIR \[-j N\] \[--plain\] \[--invert\] \[--strict\]$' convert --help
expect 0 'check FILE\.\.\. \[--digest\]' --help
# Formats from OUT's name, raw as netpbm writes them, ASCII with --plain;
# --to in any case, overriding the name, with a warning where they disagree.
magic() { # FILE MAGIC: the file starts with MAGIC
  [ "$(head -c 2 "$1")" = "$2" ] || fail "$1 starts with '$(head -c 2 "$1")', want $2"
}
mkdir habits
for row in "out.pbm P4" "out.pgm P5" "out.ppm P6" "UPPER.PGM P5" "plain.pbm P1 --plain" "plain.pgm P2 --plain" \
  "plain.ppm P3 --plain" "lower.pgm P6 --to p6" "mixed.ppm P5 --to PGM-RAW" "bare.pgm P5 --to pgm" \
  "bareplain.pgm P2 --to pgm --plain" "dash-to.ppm P3 --to=ppm-ascii" "netpbm.pgm P2 -plain" \
  "any.pnm P6" "anyplain.PNM P3 --plain" "tokind.pgm P6 --to pnm"; do
  read -r name want options <<<"$row"
  # shellcheck disable=SC2086 # the options split on purpose
  expect 0 '.*' convert $s/p6_24x16_max255.ppm habits/$name $options
  magic habits/$name $want
done
expect 0 '^pnmhost: warning: habits/lower\.pgm: --to p6 writes a pixmap \(P6\) into a \.pgm name$' \
  convert $s/p6_24x16_max255.ppm habits/lower.pgm --to p6
capture convert $s/p6_24x16_max255.ppm habits/quiet.pgm --to P2
[ -z "$output" ] || fail "--to P2 into a .pgm name is no contradiction, yet: $output"
# A .pnm OUT (or --to pnm) takes the input's kind, as pnmtopnm does.
for row in "p1_11x5_cross.pbm P4" "p5_16x8_max255.pgm P5" "p3_6x4_bars.ppm P6" "p4_13x7_checker.pbm P1 --plain" \
  "p2_7x5_max15.pgm P2 --plain" "p6_24x16_max255.ppm P3 -plain"; do
  read -r name want options <<<"$row"
  # shellcheck disable=SC2086 # the options split on purpose
  expect 0 '^$' convert $s/$name habits/kind.pnm $options
  magic habits/kind.pnm $want
done
expect 0 '^$' convert --to pnm -o kinds $s/p1_11x5_cross.pbm $s/p3_6x4_bars.ppm
magic kinds/p1_11x5_cross.pnm P4
magic kinds/p3_6x4_bars.pnm P6
expect 2 "pnmhost convert: option '--plain' given twice" convert $s/p1_11x5_cross.pbm habits/x.pbm -plain --plain

# A saved file means what the bitmap shows: a pixmap says maxval 255
# whatever its samples (black too), a graymap's negative stays within its
# maxval.
# IN|OUT|OPTIONS|OUT's bytes, as printf writes them|what differs otherwise;
# the table on its own descriptor, so that the host's standard input is
# the script's.
while IFS='|' read -r in out options bytes what <&3; do
  # shellcheck disable=SC2086 # the options split on purpose
  expect 0 '^$' convert "$in" "$out" $options
  # shellcheck disable=SC2059 # the bytes are printf's escapes on purpose
  printf "$bytes" | cmp -s - "$out" || fail "$what"
done 3<<'EOF'
dark.ppm|dark-saved.ppm||P6\n# Quorvantix\n1 1\n255\n\020\040\100|dark.ppm is saved otherwise
black.ppm|black255.ppm||P6\n# Quorvantix\n1 1\n255\n\000\000\000|black.ppm is saved otherwise
gray15.pgm|gray15-negative.pgm|--invert|P5\n# Quorvantix\n2 1\n015\n\017\000|gray15.pgm's negative is wrong
EOF

# Warnings, with the status as it was: a saved maxval of 0, samples above
# the maxval (once per file, counted from the file's bytes), and the notes
# of check on a header other readers read otherwise.
# A pixmap of maxval 0 loads black on the full range: its graymap says 255
# (other readers refuse the file: written only as loaded).
expect 0 'clamped to 0 on load' convert --as-loaded zero.ppm zero0.pgm
printf 'P5\n# Quorvantix\n1 1\n255\n\000' | cmp -s - zero0.pgm || fail "zero.ppm is saved as another graymap"
capture convert black.ppm black.pgm
grep -q 'maxval 0' <<<"$output" && fail "a graymap of maxval 255 was warned about: $output"
expect 0 '^pnmhost: warning: above\.pgm: 4 samples above maxval 15: 2 clamped to 15 on load; 2 above 255, which the row holds by their low 8 bits, clamped to 15 only where those are above it \(300 is loaded as 15\)$' \
  check above.pgm
expect 0 '^pnmhost: warning: above\.ppm: 3 samples above maxval 100, clamped to 100 on load$' check above.ppm
expect 0 '^pnmhost: warning: above16\.pgm: 1 sample above maxval 1000, loaded unchanged$' check above16.pgm
expect 0 '^pnmhost: warning: above16\.pgm: 1 sample above maxval 1000, clamped to 1000 in the conversion$' \
  convert above16.pgm above16-8.pgm
expect 0 '^pnmhost: warning: above16\.ppm: 2 samples above maxval 1000: 1 loaded unchanged; 1 above 65535, which the row holds by its low 16 bits \(70000 is loaded as 4464\)$' \
  check above16.ppm
expect 0 '^pnmhost: warning: abovefar\.pgm: 1 sample above maxval 100, clamped to 100 on load$' check abovefar.pgm
expect 0 '^pnmhost: warning: abovefar2\.pgm: 1 sample above maxval 100, clamped to 100 on load$' check abovefar2.pgm
expect 0 '^pnmhost: warning: abovefar\.pgm: 1 sample above maxval 100, clamped to 100 on load$' \
  convert abovefar.pgm abovefar.pbm
[ "$(grep -c 'warning' <<<"$output")" -eq 1 ] || fail "more than one warning for one file: $output"
capture check $s/*.p?m
grep -q 'warning' <<<"$output" && fail "check warns about the samples:"$'\n'"$output"
expect 1 'twoblank\.pgm: the image is 4 x 0 pixels: it has no pixels to load' check twoblank.pgm
expect 1 'note: junk\.pgm: other readers see 3 x 2 pixels, maxval 9; this filter refuses the header' check junk.pgm
expect 0 'note: standard input: other readers see 2 x 2 pixels, maxval 255; this filter reads 2 x 2, maxval 0' \
  check - <crlf.pgm

# Many files into a folder: base names kept with the new extension, a
# failing file in the middle named while the others go on, one output
# never written twice, the same bytes on one thread or eight.
mkdir batch1 batch8 a b
cp $s/p6_24x16_max255.ppm a/same.ppm
cp $s/p3_6x4_bars.ppm b/same.ppm
for format in P1 P2 P3 P4 P5 P6; do
  expect 1 '^pnmhost: truncated\.ppm: RESULT_BAD_FORMAT \(-9\)' \
    convert --to $format -j 1 -o batch1 $s/p1_11x5_cross.pbm truncated.ppm $s/*.p?m
  expect 1 '^pnmhost: truncated\.ppm: RESULT_BAD_FORMAT \(-9\)' \
    convert --to $format --jobs=8 -o batch8/ $s/p1_11x5_cross.pbm truncated.ppm $s/*.p?m
  grep -q 'given more than once; converted once' <<<"$output" || fail "a file given twice: $output"
  for f in $s/*.p?m; do
    name=$(basename "${f%.*}")
    case $format in P1 | P4) ext=pbm ;; P2 | P5) ext=pgm ;; *) ext=ppm ;; esac
    host convert "$f" single.$ext --to $format
    magic batch1/$name.$ext $format
    cmp -s single.$ext batch1/$name.$ext || fail "-o batch1: $name.$ext differs from a single convert"
    cmp -s single.$ext batch8/$name.$ext || fail "-j 8: $name.$ext differs from a single convert"
  done
done
[ -e batch1/truncated.ppm ] && fail "a file that failed left an output"
expect 1 '^pnmhost: b/same\.ppm: its output batch1/same\.pgm is also that of a/same\.ppm; not converted$' \
  convert --to P5 -o batch1 a/same.ppm b/same.ppm
host convert a/same.ppm single.pgm
cmp -s single.pgm batch1/same.pgm || fail "batch1/same.pgm is not the conversion of a/same.ppm"
expect 1 '^pnmhost: a/same\.ppm: its output a/same\.ppm is the input itself; not converted$' convert --to P6 -o a a/same.ppm
cmp -s $s/p6_24x16_max255.ppm a/same.ppm || fail "a batch overwrote its input"
expect 1 '^pnmhost: b/same\.ppm: its output a/same\.ppm is the input a/same\.ppm; not converted$' \
  convert --to P6 -o a b/same.ppm a/same.ppm
# A missing DIR is made, as mkdir makes it: its parent must exist.
expect 0 '^$' convert --to P5 -o made $s/p1_11x5_cross.pbm
[ -f made/p1_11x5_cross.pgm ] || fail "-o made: no made/p1_11x5_cross.pgm"
expect 1 '^pnmhost: nowhere/deeper: cannot create the folder: (no such file or directory|path not found \(error 3\))$' \
  convert --to P5 -o nowhere/deeper $s/p1_11x5_cross.pbm
# The cause is mkdir's own, not that of a look at the path after it.
if [ -z "$E2E_WINE" ] && [ -d /sys ]; then
  expect 1 '^pnmhost: /sys/pnmhost-made: cannot create the folder: (operation not permitted|permission denied|read-only file system)$' \
    convert --to P5 -o /sys/pnmhost-made $s/p1_11x5_cross.pbm
fi
# Windows names ignore case: there Case.pgm and case.pgm are one file.
mkdir cases
cp $s/p3_6x4_bars.ppm a/Case.ppm
cp $s/p3_6x4_bars.ppm b/case.ppm
if [ -n "$E2E_WINE" ]; then
  expect 1 '^pnmhost: b/case\.ppm: its output cases/case\.pgm is also that of a/Case\.ppm; not converted$' \
    convert --to P5 -o cases a/Case.ppm b/case.ppm
else
  expect 0 '^$' convert --to P5 -o cases a/Case.ppm b/case.ppm
  [ -f cases/Case.pgm ] && [ -f cases/case.pgm ] || fail "two names that differ in case: $(ls cases)"
fi
expect 0 '^pnmhost: warning: above\.pgm: 4 samples above maxval 15' convert --to P5 -o batch1 above.pgm $s/p2_7x5_max15.pgm

# The progress bar, on a terminal only, names OUT (or the folder of a
# batch), never a temporary file.
printf 'P5\n2048 2048\n255\n' >large.pgm
truncate -s $((17 + 2048 * 2048)) large.pgm
if have script; then
  on_terminal() { # ARGS...: the host on a terminal, its text with the terminal's controls taken out
    local line
    printf -v line '%q ' "$@"
    if [ -n "$E2E_WINE" ]; then line="$(printf %q "$E2E_WINE") $(printf %q "$E2E_HOST") $line"; else line="$(printf %q "$E2E_HOST") $line"; fi
    script -qfec "$line" /dev/null </dev/null >terminal.txt 2>&1
    output=$(sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' terminal.txt | tr -d '\r')
  }
  on_terminal convert large.pgm large-out.pgm
  grep -q 'converting *large-out\.pgm' <<<"$output" || fail "no progress bar naming OUT: $output"
  grep -q 'pnmhost-' <<<"$output" && fail "the progress bar names a temporary file: $output"
  on_terminal convert --to P4 -o batch1 large.pgm $s/*.p?m
  grep -q 'converting *11 *files *into *batch1' <<<"$output" || fail "no progress bar over the batch: $output"
fi
capture convert large.pgm large-out.pgm
[ -z "$output" ] || fail "a progress bar where standard error is no terminal: $output"

# --version on the program and after every command; the first of --help and
# --version wins; after "--" it is a file.
version=${E2E_VERSION//./\\.}
if [ -n "$E2E_WINE" ]; then
  filter_version="^pnmfilter\.dll $version\.0 \(.*\\\\pnmfilter\.dll\)\$"
else
  filter_version="^pnmfilter $version \(linked into pnmhost\)\$"
fi
for command in "" info check convert png; do
  expect_stdout 0 "^pnmhost $version\$" $command --version
  expect_stdout 0 "$filter_version" $command --version
done
expect_stdout 0 "^pnmhost $version\$" convert in.pgm out.pgm --version --help
expect 0 'usage: pnmhost convert' convert --help --version
expect 1 '--version: RESULT_OPEN_FAILED' info -- --version
if [ -n "$E2E_WINE" ]; then
  expect 2 'pnmhost png: this build has no PNG support' png $s/p6_24x16_max255.ppm out.png
  capture --help
  grep -q 'png IN' <<<"$output" && fail "pnmhost.exe --help lists png, which it does not have"
  # Wildcards expand as other Windows tools expand them, before the host
  # sees its arguments; one that matches nothing stays as it is.
  cp $s/p6_24x16_max255.ppm rose1.ppm
  cp $s/p3_6x4_bars.ppm rose2.ppm
  cp $s/p6_5x3_max65535.ppm 'rose é3.ppm'
  expect_stdout 0 '^rose1\.ppm +P6' info 'rose*.ppm'
  [ "$(grep -c '^rose' <<<"$output")" -eq 3 ] || fail "info 'rose*.ppm' did not find the three roses:"$'\n'"$output"
  expect_stdout 0 '^rose é3\.ppm +P6 +107 +5 +3 +65535' info 'rose ?3.ppm'
  expect 0 'rose2\.ppm: OK, 6 x 4 pixels' check 'rose?.ppm'
  expect 1 'nothing\*\.pgm: RESULT_OPEN_FAILED' info 'nothing*.pgm' 
  # Without the filter DLL beside it the host says so and stops.
  mkdir lonely
  cp "$E2E_HOST" "$(dirname "$E2E_HOST")/hostkernel.dll" lonely/
  "$E2E_WINE" lonely/pnmhost.exe check $s/p1_11x5_cross.pbm >lonely/output 2>&1
  status=$?
  [ "$status" -eq 1 ] && grep -q 'cannot load pnmfilter.dll beside the program' lonely/output ||
    fail "a host without pnmfilter.dll: status $status, $(cat lonely/output)"
  "$E2E_WINE" lonely/pnmhost.exe --version >lonely/output 2>&1
  status=$?
  [ "$status" -eq 1 ] && grep -q "^pnmhost $version" lonely/output && grep -q 'cannot load pnmfilter.dll' lonely/output ||
    fail "--version without pnmfilter.dll: status $status, $(cat lonely/output)"
else
  expect 0 'png IN OUT\.png' --help
  expect 0 '^$' png $s/p6_24x16_max255.ppm out.png
  mkdir pngs
  expect 1 '^pnmhost: truncated\.ppm: RESULT_BAD_FORMAT' png -j 4 -o pngs $s/*.p?m truncated.ppm
  [ "$(ls pngs | grep -c '\.png$')" -eq 10 ] || fail "png -o pngs wrote $(ls pngs)"
  expect 0 '^pnmhost: warning: above16\.pgm: 1 sample above maxval 1000, clamped to 1000 in the conversion$' \
    png above16.pgm above16.png
  expect 2 'pnmhost png: needs IN and OUT.png' png $s/p1_11x5_cross.pbm
fi

# What the failures left behind: the destination as it was, no temporary.
[ "$(cat kept.ppm)" = "keep me" ] || fail "a failed convert changed its destination"
[ -d adir ] && [ -z "$(ls adir)" ] || fail "a failed convert onto a folder changed it"
leftovers=$(find . -name '*.tmp')
[ -z "$leftovers" ] || fail "temporary files left behind: $leftovers"
[ -e no ] && fail "a failed convert created a folder"
[ -f 'ünï_😀.pgm' ] || fail "a wide name did not reach the file system as UTF-8"
# Output the success rows promised.
host check bars.pgm inverted.pbm >/dev/null 2>&1 || fail "a converted file does not load"
# What the notes say other readers see is what netpbm reads.
if [ -z "$E2E_WINE" ] && have pamfile; then
  for f in twoblank.pgm crlf.pgm junk.pgm zero.ppm; do
    capture info "$f"
    seen=$(sed -n 's/.*other readers see \([0-9]*\) x \([0-9]*\) pixels, maxval \([0-9]*\);.*/\1 \2 \3/p' <<<"$output")
    netpbm=$(pamfile -machine "$f" 2>/dev/null | awk '{ print $4, $5, $7 }')
    if grep -q 'other readers refuse' <<<"$output"; then
      [ -z "$netpbm" ] || fail "$f: the note says other readers refuse it; pamfile reads $netpbm"
    else
      [ -n "$seen" ] && [ "$seen" = "$netpbm" ] || fail "$f: the note says other readers see '$seen', pamfile '$netpbm'"
    fi
  done
fi
if have python3; then
  capture_stdout info --json $s/*.p?m missing.pgm
  python3 -m json.tool <<<"$output" >/dev/null || fail "info --json is not JSON"
fi
finish
