#!/usr/bin/env bash
# Every file of the tests' corpora (the samples, the fuzz seeds and
# regression cases, and the damaged files of the messages tests) read from
# a file and from standard input gives the same picture, and a convert of
# it either writes what netpbm reads of the file (the same size, and the
# same samples once both are at maxval 255, give or take one for a 16-bit
# file's rounding) or fails with status 1.
. "$(dirname "$0")/lib.sh"
fresh_work
have pamfile && have pamdepth || { echo "netpbm is missing"; exit 77; }
root=$(cd "$E2E_SAMPLES/../.." && pwd)
mkdir corpus
cp samples/* corpus/
for f in "$root"/fuzz/corpus/load_fuzz/* "$root"/fuzz/regressions/load_fuzz/*; do cp "$f" "corpus/seed_$(basename "$f")"; done
# Files whose header or raster other readers read otherwise.
printf 'P2\n3 2\n 255\n0 1 2 3 4 5\n' > corpus/blank_maxval.pgm
printf 'P5\n2 2\r\n\r\n255\n\001\002\003\004' > corpus/crlf.pgm
printf 'P2 4  4 15\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 0\n' > corpus/twoblank.pgm
printf 'P1\n3 1\n1 # 0 \n0 1\n' > corpus/p1comment.pbm
printf 'P1\n3 1\n# a comment\n1 0 1\n' > corpus/p1before.pbm
printf 'P5 2 2 25#c\n7\001\002\003\004' > corpus/comment_maxval.pgm
printf 'P5\n2 1\n255#c\n\n\001\002' > corpus/comment_blank.pgm
printf 'P6 1 1 000\nabc' > corpus/maxval0.ppm
{ printf 'P5 #\r1 1 255\n300 300 255\n'; head -c 90000 /dev/zero; } > corpus/cr_comment.pgm
printf 'P2\n3 1\n9\n1 2 3' > corpus/last_number.pgm
printf 'P2\n2 2\n9\n1 2\n# c\n3 4\n' > corpus/raster_comment.pgm

# The samples of a PNM file as netpbm reads them at maxval 255 (a bitmap's
# as they are), one per line; nothing when netpbm refuses the file.
at255() {
  case $(head -c 2 "$1") in
  P1 | P4) values "$1" 2>/dev/null ;;
  *) pamdepth 255 "$1" >depth.pnm 2>/dev/null && values depth.pnm 2>/dev/null ;;
  esac
}

files=0
for f in corpus/*; do
  name=$(basename "$f")
  files=$((files + 1))
  host check --digest "$f" >file.txt 2>&1
  host check --digest - <"$f" >stdin.txt 2>&1
  [ "$(sed "s|$f|IN|g" file.txt)" = "$(sed 's/standard input/IN/g' stdin.txt)" ] ||
    fail "$name reads otherwise from a file and from standard input:"$'\n'"$(cat file.txt)"$'\n'"$(cat stdin.txt)"

  rm -f out.pnm
  capture convert "$f" out.pnm
  status=$?
  if [ $status -eq 1 ]; then
    [ -e out.pnm ] && fail "$name: a convert that failed wrote out.pnm"
    continue
  fi
  [ $status -eq 0 ] || { fail "$name: convert status $status: $output"; continue; }
  netpbm=$(pamfile -machine "$f" 2>/dev/null | awk '{ print $4, $5 }')
  [ -n "$netpbm" ] || continue # netpbm refuses the file: nothing to compare with
  ours=$(pamfile -machine out.pnm 2>/dev/null | awk '{ print $4, $5 }')
  [ "$ours" = "$netpbm" ] || { fail "$name: convert wrote $ours pixels where netpbm reads $netpbm"; continue; }
  want=$(at255 "$f")
  [ -n "$want" ] || continue
  at255 out.pnm | paste -d ' ' - <(printf '%s\n' "$want") | awk -v name="$name" '
    { d = $1 - $2; if (d < 0) d = -d; if (d > 1) { bad++; if (!first) first = NR } }
    END { if (bad) { printf "%s: %d samples differ from what netpbm reads, the first at %d\n", name, bad, first; exit 1 } }' ||
    fail "$(at255 out.pnm | paste -d ' ' - <(printf '%s\n' "$want") | awk -v name="$name" '
      { d = $1 - $2; if (d < 0) d = -d; if (d > 1) { printf "%s: sample %d is %d, netpbm reads %d\n", name, NR, $1, $2; exit } }')"
done
[ $files -ge 40 ] || fail "only $files files in the corpora"
finish
