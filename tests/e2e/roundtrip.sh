#!/usr/bin/env bash
# Round trips through the host's convert: every sample saved in every
# variant, loaded and saved again in the same variant gives the same file
# (load -> save -> load keeps the bitmap). Where netpbm is installed it
# also reads what the filter wrote: a lossless conversion keeps every
# sample, a 16-bit one matches netpbm's own scaling to maxval 255, and
# --invert matches pnminvert, for a graymap within its maxval.
. "$(dirname "$0")/lib.sh"
fresh_work
mkdir out

formats="P1 P2 P3 P4 P5 P6"
for sample in samples/*.p?m; do
  base=$(basename "$sample")
  for format in $formats; do
    first=out/$base.$format
    again=out/$base.$format.again
    host convert "$sample" "$first" --to "$format" || { fail "convert $sample --to $format"; continue; }
    host convert "$first" "$again" --to "$format" || { fail "convert $first --to $format"; continue; }
    cmp -s "$first" "$again" || fail "$first changes when loaded and saved again"
  done
done

# Inverted twice is the file saved plainly: a graymap's negative stays
# within its maxval (15 here), the others' is the complement.
for pair in p1_11x5_cross.pbm:P1 p4_13x7_checker.pbm:P4 p5_16x8_max255.pgm:P5 p6_24x16_max255.ppm:P6 \
            p3_6x4_bars.ppm:P3 p2_7x5_max15.pgm:P2; do
  base=${pair%:*} format=${pair#*:}
  host convert "samples/$base" "out/$base.inv" --to "$format" --invert || fail "convert --invert $base"
  host convert "out/$base.inv" "out/$base.inv2" --to "$format" --invert || fail "convert --invert out/$base.inv"
  cmp -s "out/$base.$format" "out/$base.inv2" || fail "$base inverted twice differs from $base saved as $format"
done

if have pnmtoplainpnm && have pamdepth && have pnminvert; then
  same_values() { # FILE REFERENCE-COMMAND...
    local file=$1
    shift
    diff <(values "$file") <("$@" | pnmtoplainpnm | awk '
      NR == 1 { pbm = ($1 == "P1"); next }
      NR == 2 { next }
      !pbm && NR == 3 { next }
      pbm { gsub(/[^01]/, ""); n = split($0, d, ""); for (i = 1; i <= n; i++) print d[i]; next }
      { for (i = 1; i <= NF; i++) print $i }') >/dev/null || fail "$file: samples differ from: $*"
  }
  for base in p1_11x5_cross.pbm p4_13x7_checker.pbm; do
    for format in P1 P4; do same_values "out/$base.$format" cat "samples/$base"; done
    same_values "out/$base.inv" pnminvert "samples/$base"
  done
  for base in p2_7x5_max15.pgm p5_16x8_max255.pgm; do
    for format in P2 P5; do same_values "out/$base.$format" cat "samples/$base"; done
    same_values "out/$base.inv" pnminvert "samples/$base"
  done
  [ "$(pamfile -machine out/p2_7x5_max15.pgm.inv | awk '{ print $7 }')" = 15 ] ||
    fail "the negative of a maxval-15 graymap does not keep maxval 15"
  for base in p3_6x4_bars.ppm p6_24x16_max255.ppm; do
    for format in P3 P6; do same_values "out/$base.$format" cat "samples/$base"; done
    same_values "out/$base.inv" pnminvert "samples/$base"
  done
  for base in p5_9x6_max1000.pgm p2_5x4_max4095.pgm; do
    for format in P2 P5; do same_values "out/$base.$format" pamdepth 255 "samples/$base"; done
  done
  for base in p6_5x3_max65535.ppm p3_4x3_max1023.ppm; do
    for format in P3 P6; do same_values "out/$base.$format" pamdepth 255 "samples/$base"; done
  done
  # Gray to colour keeps the level in all three samples.
  same_values out/p5_16x8_max255.pgm.P6 ppmtoppm <samples/p5_16x8_max255.pgm
else
  echo "netpbm not installed: values not compared"
fi
finish
