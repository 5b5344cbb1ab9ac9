#!/usr/bin/env bash
# Names and inputs from someone else: control characters shown escaped,
# names that are not UTF-8 kept byte for byte, read-once inputs that are
# not PNM refused at their first two bytes and endless ones cut where their
# header says (or at the copy limit), a
# link planted in a shared sticky folder not followed, and Windows device
# names refused by what they open; an input open for writing elsewhere is
# refused.
. "$(dirname "$0")/lib.sh"
fresh_work
s=samples/p5_16x8_max255.pgm

# Control characters: escaped in messages, tables and JSON. Windows names
# cannot hold them: there only the failure to open one is shown.
evil=$'e\033]0;pwned\007.pgm'
if [ -z "$E2E_WINE" ]; then
  cp $s "$evil"
  expect 0 '^e\\x1b\]0;pwned\\x07\.pgm: OK, 16 x 8 pixels' check "$evil"
  grep -q $'\033' <<<"$output" && fail "an escape reached the terminal raw: $output"
  expect 0 '^e\\x1b\]0;pwned\\x07\.pgm +P5' info "$evil"
  expect 0 '"file": "e\\u001b\]0;pwned\\u0007\.pgm", "formatCode"' info --json "$evil"
fi
expect 1 '^pnmhost: e\\x1b\]0;pwned\\x07\.pgmx: RESULT_OPEN_FAILED' check "${evil}x"
grep -q $'\033' <<<"$output" && fail "an escape reached the terminal raw: $output"
expect 1 '"file": "e\\u001b\]0;pwned\\u0007\.pgmx", "result": -10' info --json "${evil}x"

# Read once, not PNM: refused at the first bytes, nothing copied.
head -c 1000 /dev/urandom | tr -d P > random.bin
expect 1 '^pnmhost: standard input: is not a PNM file: it begins with 0x.. ' check - <random.bin
# An image, then bytes for ever: the copy stops past what the header declares.
{ cat $s; cat /dev/zero 2>/dev/null; } | timeout 60 "${E2E_WINE:-env}" "$E2E_HOST" check - >.output 2>&1
status=${PIPESTATUS[1]}
output=$(cat .output)
[ $status -eq 0 ] && grep -q '^standard input: OK, 16 x 8 pixels' <<<"$output" &&
  grep -q 'at least 65,536 bytes after the image, not read' <<<"$output" || fail "an endless input: status $status, $output"

# The first two bytes decide: a pipe that then waits is refused at once.
{ printf GIF89a; sleep 4; } | {
  start=$(date +%s%N)
  "${E2E_WINE:-env}" "$E2E_HOST" check - >.output 2>&1
  echo $? $((($(date +%s%N) - start) / 1000000)) >.took
}
read -r status took <.took
[ "$status" -eq 1 ] && [ "$took" -lt 2500 ] &&
  grep -q "^pnmhost: standard input: is not a PNM file: it begins with 0x47 ('G') 0x49 ('I'); not read further$" .output ||
  fail "GIF89a then a wait: status $status after $took ms, $(cat .output)"
# A header of 256 MiB, then zeros for ever: the copy stops at the copy
# limit, which the environment may lower. One whose raster no disk holds
# (2^62 bytes) is refused before a byte is copied.
{ printf 'P5 16384 16384 255\n'; cat /dev/zero 2>/dev/null; } |
  PNMHOST_COPY_LIMIT=1M WINEDEBUG=-all timeout 60 "${E2E_WINE:-env}" "$E2E_HOST" check - >.output 2>&1
status=${PIPESTATUS[1]}
[ $status -eq 1 ] && grep -q '^pnmhost: standard input: is longer than the copy limit of 1,048,576 bytes for an input read once (PNMHOST_COPY_LIMIT raises it); not read further$' .output ||
  fail "a raw header of 256 MiB, then zeros: status $status, $(cat .output)"
{ printf 'P5 2147483647 2147483647 255\n'; cat /dev/zero 2>/dev/null; } | timeout 60 "${E2E_WINE:-env}" "$E2E_HOST" check - >.output 2>&1
status=${PIPESTATUS[1]}
[ $status -eq 1 ] && grep -q '^pnmhost: standard input: declares an image of at least 4,611,686,014,132,420,638 bytes, more than the temporary folder can hold' .output ||
  fail "a raw header of 2^62 bytes, then zeros: status $status, $(cat .output)"
PNMHOST_COPY_LIMIT=1T "${E2E_WINE:-env}" "$E2E_HOST" check - <$s >.output 2>&1
[ $? -eq 1 ] && grep -q "^pnmhost: standard input: PNMHOST_COPY_LIMIT is not a size in bytes (K, M or G may follow): '1T'$" .output ||
  fail "PNMHOST_COPY_LIMIT=1T: $(cat .output)"

if [ -z "$E2E_WINE" ]; then
  # Into a temporary folder of 4 MiB: an ASCII header, then NULs for ever,
  # is copied only as far as one sample and its slack, far from filling
  # it; a raw image declared larger than the folder holds is refused before
  # a byte is copied. Where no tmpfs can be mounted, a file size limit of
  # 4 MiB (ulimit -f) stands for the folder's size.
  mkdir small
  if mount -t tmpfs -o size=4m tmpfs small 2>/dev/null; then
    small() { TMPDIR=$PWD/small timeout 60 "$E2E_HOST" "$@"; }
  else
    echo "no tmpfs can be mounted here: a file size limit of 4 MiB stands for it"
    small() ( ulimit -f 4096 && timeout 60 "$E2E_HOST" "$@" )
  fi
  { printf 'P2 1 1 255\n1 '; cat /dev/zero 2>/dev/null; } | small check - >.output 2>&1
  status=${PIPESTATUS[1]}
  [ $status -eq 0 ] && grep -q '^standard input: OK, 1 x 1 pixels' .output &&
    grep -q 'at least 65,551 bytes after the image, not read' .output || fail "P2 then NULs: status $status, $(cat .output)"
  { printf 'P5 4096 2048 255\n'; cat /dev/zero 2>/dev/null; } | small check - >.output 2>&1
  status=${PIPESTATUS[1]}
  [ $status -eq 1 ] && grep -q '^pnmhost: standard input: declares an image of at least 8,388,625 bytes, more than the temporary folder can hold (4,194,304 bytes); not copied$' .output ||
    fail "P5 of 8 MiB into 4 MiB: status $status, $(cat .output)"
  mountpoint -q small && umount small

  # Names that are not UTF-8 (Latin-1 here) are read and written as they are.
  latin=$'caf\xe9.pgm'
  cp $s "$latin"
  expect 0 '^caf\\xe9\.pgm: OK, 16 x 8 pixels' check "$latin"
  expect 0 '^$' convert "$latin" $'\xe9t\xe9.ppm'
  [ -f $'\xe9t\xe9.ppm' ] || fail "no output under a Latin-1 name"
  expect 0 '"file": "caf\\udce9\.pgm"' info --json "$latin"

  # A device: refused at its first bytes, not copied until the disk is full.
  timeout 60 "$E2E_HOST" check /dev/zero >.output 2>&1
  status=$?
  [ $status -eq 1 ] && grep -q '^pnmhost: /dev/zero: is not a PNM file: it begins with 0x00 0x00; not read further$' .output ||
    fail "check /dev/zero: status $status, $(cat .output)"

  # A link planted by another user in a shared sticky folder is not followed.
  if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
    mkdir shared && chmod 1777 shared
    echo "root's file" > precious.txt
    ln -s "$PWD/precious.txt" shared/out.pgm && chown -h nobody shared/out.pgm
    expect 1 '^pnmhost: shared/out\.pgm: is a symbolic link in a shared sticky folder, owned by neither you nor the folder.s owner' \
      convert $s shared/out.pgm
    [ "$(cat precious.txt)" = "root's file" ] || fail "a planted link led the write to precious.txt"
    ln -s "$PWD/mine.pgm" shared/mine.pgm # the user's own link is followed
    expect 0 '^$' convert $s shared/mine.pgm
    [ -f mine.pgm ] && [ -L shared/mine.pgm ] || fail "the user's own link in a sticky folder was not written through"
  fi

  # An input that another program holds open for writing may change under
  # the read: refused. Another owner's file takes no lease: the identity
  # check alone is left, and the file reads.
  cp $s held.pgm
  exec 3>>held.pgm
  expect 1 '^pnmhost: held\.pgm: changed while it was being read: another program holds it open for writing$' check held.pgm
  if [ "$(id -u)" = 0 ] && have setpriv && id nobody >/dev/null 2>&1; then
    chmod a+rx . && chmod a+r held.pgm
    setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups "$E2E_HOST" check held.pgm >.output 2>&1 ||
      fail "another owner's file, unleased: $(cat .output)"
  fi
  exec 3>&-
  expect 0 '^held\.pgm: OK' check held.pgm
else
  # Devices by what they open, whatever the name spells; an ordinary file
  # whose last part spells a device name is read.
  for name in aux.pgm COM1.pgm nul.ppm 'AUX:x.pgm' 'aux:' 'COM1:'; do
    expect 1 "^pnmhost: $name: is a device \\(a console, NUL, a serial or printer port\\), not a file; refused" check "$name"
  done
  expect 1 '^pnmhost: COM1\.pgm: is a device' convert $s COM1.pgm
  mkdir dev && cp $s dev/aux.pgm
  expect 0 '^\\\\\?\\.*aux\.pgm: OK, 16 x 8 pixels' check "\\\\?\\$(winepath -w "$PWD/dev/aux.pgm" 2>/dev/null)"
  # Windows shares no writing of an input it reads: a writer that has it
  # open makes the read fail (cmd opens handle 9 for appending first).
  cp $s held.pgm
  "$E2E_WINE" cmd /c "$(winepath -w "$E2E_HOST") check held.pgm 9>>held.pgm" >.output 2>&1
  [ $? -eq 1 ] && grep -q 'held\.pgm: changed while it was being read: another program holds it open for writing' .output ||
    fail "an input held open for writing under Wine: $(cat .output)"
  # An existing OUT whose path is longer than 260 characters is replaced.
  long=$PWD/$(printf 'd%.0s' {1..100})/$(printf 'e%.0s' {1..100})/$(printf 'f%.0s' {1..60})
  mkdir -p "$long" && cp $s "$long/out.pgm"
  expect 0 '^$' convert $s "\\\\?\\Z:${long//\//\\}\\out.pgm" --to P2
  [ "$(head -c 2 "$long/out.pgm")" = P2 ] || fail "a long-path OUT was not replaced"
fi
finish
