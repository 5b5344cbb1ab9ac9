#!/usr/bin/env bash
# Round trips through the host's convert: every sample saved in every
# variant, loaded and saved again in the same variant gives the same file
# (load -> save -> load keeps the bitmap). Where netpbm is installed it
# also reads what the filter wrote: a lossless conversion keeps every
# sample, a 16-bit one matches netpbm's own scaling to maxval 255, files of
# maxvals below the full range convert to what netpbm shows at full range
# (graymaps keep maxval and samples), and --invert matches pnminvert, for a
# graymap within its maxval.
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

  # Maxvals below the full range: every conversion shows what netpbm shows
  # at full range, and a graymap converted and back is the same file.
  printf 'P2\n24 7\n15\n' >out/feep.pgm
  for y in 0 1 2 3 4 5 6; do
    for x in $(seq 0 23); do printf '%d ' $(((x / 6 * 4 + 3) * (y > 0 && y < 6 && x % 6 > 0 && x % 6 < 5))); done
    printf '\n'
  done >>out/feep.pgm
  pamdepth 1 samples/p5_16x8_max255.pgm >out/max1.pgm
  pamdepth 1000 samples/p5_16x8_max255.pgm >out/max1000.pgm
  pamdepth 63 samples/p6_24x16_max255.ppm >out/dark63.ppm
  pamdepth 1023 samples/p6_24x16_max255.ppm >out/max1023.ppm
  for base in feep.pgm max1.pgm max1000.pgm dark63.ppm max1023.ppm; do
    case $base in max1000.pgm) gray=16 ;; *.pgm) gray=1 ;; *) gray=0 ;; esac
    for format in P2 P3 P5 P6; do
      host convert "out/$base" "out/$base.$format" --to "$format" || { fail "convert $base --to $format"; continue; }
      case $format in
      P2 | P5) if [ $gray = 1 ]; then
          same_values "out/$base.$format" cat "out/$base"
        elif [ $gray = 16 ]; then
          same_values "out/$base.$format" pamdepth 255 "out/$base"
        fi ;;
      *) if [ $gray != 0 ]; then
           same_values "out/$base.$format" sh -c "ppmtoppm <out/$base | pamdepth 255"
         else
           same_values "out/$base.$format" pamdepth 255 "out/$base"
         fi ;;
      esac
    done
    if [ $gray != 0 ]; then
      host convert "out/$base" "out/$base.direct.pgm" --to P2 &&
        host convert "out/$base.P5" "out/$base.back.pgm" --to P2 &&
        cmp -s "out/$base.direct.pgm" "out/$base.back.pgm" || fail "$base to P5 and back to P2 is another file"
    fi
  done
  [ "$(pamfile -machine out/feep.pgm.P5 | awk '{ print $7 }')" = 15 ] || fail "FEEP saved as P5 does not keep maxval 15"
else
  echo "netpbm not installed: values not compared"
fi
finish
