#!/usr/bin/env bash
# The host among other command-line tools: inputs from list files (@LIST,
# one name a line, even more of them than a command line holds, in UTF-8
# or UTF-16; lines that name no file refused by their number), a reader
# that goes away (`| head`) ending the host quietly with SIGPIPE's status,
# and under Wine a wildcard that matches nothing named as such.
. "$(dirname "$0")/lib.sh"
fresh_work
s=samples

printf '%s\n' $s/p2_7x5_max15.pgm $s/p4_13x7_checker.pbm >list.txt
printf '\357\273\277%s\r\n\r\n%s\r\n' $s/p2_7x5_max15.pgm $s/p4_13x7_checker.pbm >crlf.txt
printf '%s\n' $s/p2_7x5_max15.pgm missing.pgm >partial.txt
cp $s/p2_7x5_max15.pgm @literal.pgm
mkdir batch
# 2,000 names: under Wine a command line holds about 1,500 of them.
for _ in $(seq 1 2000); do echo "$s/p5_16x8_max255.pgm"; done >long.txt

expect 0 'p4_13x7_checker\.pbm: OK, 13 x 7' check @list.txt
expect 0 'p2_7x5_max15\.pgm: OK, 7 x 5' check @crlf.txt $s/p1_11x5_cross.pbm
expect 0 'p1_11x5_cross\.pbm: OK' check @crlf.txt $s/p1_11x5_cross.pbm
expect 1 '^pnmhost: missing\.pgm: RESULT_OPEN_FAILED' check @partial.txt
expect 2 "^pnmhost check: the list nolist\.txt: no such file" check @nolist.txt
expect 0 'p4_13x7_checker\.pbm: OK, 13 x 7' check @- <list.txt
expect 0 '^@literal\.pgm: OK' check -- @literal.pgm
expect 0 '^$' convert --to pgm -o batch @list.txt
[ -f batch/p2_7x5_max15.pgm ] && [ -f batch/p4_13x7_checker.pgm ] || fail "convert -o batch @list.txt: $(ls batch)"
# UTF-16 with a byte-order mark, as Windows PowerShell 5.1 writes with `>`.
printf '%s\r\n' $s/p2_7x5_max15.pgm $s/p4_13x7_checker.pbm | iconv -f UTF-8 -t UTF-16 >utf16.txt
printf '%s\n' $s/p2_7x5_max15.pgm | iconv -f UTF-8 -t UTF-16BE | { printf '\376\377'; cat; } >utf16be.txt
expect 0 'p4_13x7_checker\.pbm: OK, 13 x 7' check @utf16.txt
expect 0 'p2_7x5_max15\.pgm: OK, 7 x 5' check @utf16be.txt
# A NUL or a line longer than any path names no file: refused with its line
# number, at once for /dev/zero, and after 10 MB of names.
printf '%s\n' $s/p2_7x5_max15.pgm >nulbyte.txt
printf 'a\0b.pgm\n' >>nulbyte.txt
expect 2 "^pnmhost convert: the list nulbyte\.txt: line 2 holds a NUL; refused" convert --to pgm -o nulbatch @nulbyte.txt
[ ! -e nulbatch ] || fail "a list with a NUL converted something: $(ls nulbatch)"
line=$s/p2_7x5_max15.pgm
{ for _ in $(seq 1 $((10 * 1024 * 1024 / ${#line} / 4096))); do
    for _ in $(seq 1 4096); do echo "$line"; done
  done
  head -c 400000 /dev/zero | tr '\0' n; echo; } >ten.txt
expect 2 "^pnmhost check: the list ten\.txt: line [0-9]+ is longer than the longest path \([0-9]+ bytes\); refused" check @ten.txt
if [ -z "$E2E_WINE" ]; then
  timeout 10 "$E2E_HOST" check @/dev/zero >.output 2>&1
  [ $? -eq 2 ] && grep -q '^pnmhost check: the list /dev/zero: line 1 holds a NUL; refused$' .output ||
    fail "check @/dev/zero: $(cat .output)"
  # A list's own name goes through the same mapping as every other name.
  cp list.txt $'l\xe9.txt'
  expect 0 'p4_13x7_checker\.pbm: OK, 13 x 7' check $'@l\xe9.txt'
fi
capture_stdout info @long.txt
[ "$(grep -c 'p5_16x8_max255\.pgm  *P5' <<<"$output")" -eq 2000 ] ||
  fail "info @long.txt: $(grep -c P5 <<<"$output") of 2000 rows"

# A reader that goes away: no message, the status of SIGPIPE (under Wine
# the Windows host ends with that status itself).
printf 'P5\n2048 2048\n255\n' >big.pgm
truncate -s $((17 + 2048 * 2048)) big.pgm
for args in "convert big.pgm - --to P2" "info @long.txt"; do
  # shellcheck disable=SC2086 # the words of $args are the arguments
  host $args 2>stderr.txt | head -c 10 >/dev/null
  status=${PIPESTATUS[0]}
  [ "$status" -eq 141 ] || fail "pnmhost ${args:0:40}... | head: status $status, want 141"
  [ ! -s stderr.txt ] || fail "pnmhost ${args:0:40}... | head said: $(cat stderr.txt)"
done
if [ -z "$E2E_WINE" ] && have python3; then
  # A caller that ignores SIGPIPE gets the failed write, said, as from cat.
  python3 -c 'import signal, subprocess, sys
signal.signal(signal.SIGPIPE, signal.SIG_IGN)
host = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=open("stderr.txt", "w"), restore_signals=False)
host.stdout.read(10); host.stdout.close(); sys.exit(host.wait())' "$E2E_HOST" convert big.pgm - --to P2
  status=$?
  [ "$status" -eq 1 ] && grep -q '^pnmhost: standard output: cannot be written: broken pipe$' stderr.txt ||
    fail "with SIGPIPE ignored: status $status, $(cat stderr.txt)"
fi

if [ -n "$E2E_WINE" ]; then
  expect 1 'nomatch\*\.ppm: RESULT_OPEN_FAILED \(-10\): the file could not be opened: no file matches this pattern' \
    info 'nomatch*.ppm'
fi
finish
