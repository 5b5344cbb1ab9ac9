#!/usr/bin/env bash
# Inputs and outputs that are not regular files: '-' for standard input and
# output, a FIFO, a pipe named /dev/fd/N, a device. A FIFO or pipe is read
# once, into a private copy, so the filter's two opens see one image; an
# output device gets the file once it is complete (on POSIX; Windows takes
# no device).
. "$(dirname "$0")/lib.sh"
fresh_work
s=samples/p5_16x8_max255.pgm
host convert "$s" want.pgm --to P2 || fail "convert to a file"

# IN '-' reads standard input, OUT '-' writes standard output.
host convert - from_stdin.pgm --to P2 <"$s" && cmp -s want.pgm from_stdin.pgm ||
  fail "convert - OUT did not convert standard input"
host convert "$s" - --to P2 >to_stdout.pgm && cmp -s want.pgm to_stdout.pgm ||
  fail "convert IN - did not write standard output"
host check - <"$s" >.output 2>&1
grep -q '^standard input: OK, 16 x 8 pixels' .output || fail "check - : $(cat .output)"
host check - - <"$s" >.output 2>&1
[ $? -eq 2 ] && grep -q "'-' (standard input) given more than once" .output || fail "check - -: $(cat .output)"
[ -z "$(find . -name '.pnmhost-*')" ] || fail "a private copy was left behind: $(find . -name '.pnmhost-*')"

# A FIFO is opened once: check used to wait forever for a second writer.
mkfifo fifo.pgm
timeout 60 cat "$s" >fifo.pgm & # not left waiting when the host never opens it
timeout 60 "${E2E_WINE:-env}" "$E2E_HOST" check fifo.pgm >.output 2>&1
status=$?
[ $status -eq 0 ] && grep -q '^fifo.pgm: OK, 16 x 8 pixels' .output || fail "check FIFO: status $status, $(cat .output)"
wait

# An output device gets the whole file, or a message when it cannot take it.
# A host that replaced its OUT would replace only this folder's copy of the
# device, where it may make one.
full=/dev/full
mknod full c 1 7 2>/dev/null && full=full
host convert "$s" "$full" --to P2 >.output 2>&1
status=$?
if [ -z "$E2E_WINE" ]; then
  [ $status -eq 1 ] && grep -q "^pnmhost: $full: the disk is full$" .output || fail "convert to $full: $(cat .output)"
else # Windows takes a disk file or a pipe, and no device, as an output
  [ $status -eq 1 ] && grep -q "^pnmhost: $full: is a device (a console, NUL, a serial or printer port), not a file; refused$" .output ||
    fail "convert to $full: $(cat .output)"
fi
[ -c "$full" ] || fail "$full is no longer a device"

if [ -z "$E2E_WINE" ]; then
  # (Wine's server opens files for the program, and cannot reach this
  # shell's descriptors or pipes.)
  # A pipe holding two images: fltInfo and fltLoad both see the first.
  "$E2E_HOST" check <(cat "$s" samples/p6_24x16_max255.ppm) >.output 2>&1 &&
    grep -q '^/dev/fd/[0-9]*: OK, 16 x 8 pixels, 8 bpp, 8 rows' .output || fail "check <(two images): $(cat .output)"
  "$E2E_HOST" convert "$s" - --to P2 | cat >piped.pgm
  cmp -s want.pgm piped.pgm || fail "convert IN - into a pipe"
  # A link into /proc, as /dev/stdout is, is written through, not replaced
  # by a file.
  ln -s /proc/self/fd/1 stdout
  "$E2E_HOST" convert "$s" stdout --to P2 >dev_stdout.pgm && cmp -s want.pgm dev_stdout.pgm ||
    fail "convert IN stdout (a link to /proc/self/fd/1)"
  [ -L stdout ] || fail "the link to /proc/self/fd/1 was replaced"
  "$E2E_HOST" convert "$s" /dev/fd/1 --to P2 | cat >dev_fd.pgm
  cmp -s want.pgm dev_fd.pgm || fail "convert IN /dev/fd/1 into a pipe"
fi
finish
