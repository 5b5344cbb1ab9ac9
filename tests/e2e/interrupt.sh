#!/usr/bin/env bash
# Ctrl-C in the middle of a convert: the temporary file goes, OUT keeps what
# it held, and the host says so and exits with status 130. Natively the
# signal is SIGINT; under Wine it reaches the program as a console Ctrl-C.
. "$(dirname "$0")/lib.sh"
fresh_work
# 64 MiB of zeros, sparse, whose ASCII pixmap takes seconds to write.
printf 'P5\n8192 8192\n255\n' >big.pgm
truncate -s $((17 + 8192 * 8192)) big.pgm
echo "keep me" >out.ppm

set -m # the job gets SIGINT as a terminal's job would, not ignored
if [ -n "$E2E_WINE" ]; then
  "$E2E_WINE" "$E2E_HOST" convert big.pgm out.ppm --to P3 >.output 2>&1 &
else
  "$E2E_HOST" convert big.pgm out.ppm --to P3 >.output 2>&1 &
fi
pid=$!
temporary=""
for _ in $(seq 1 600); do
  temporary=$(find . -maxdepth 1 -name '*pnmhost-*.tmp' -size +0 | head -n 1)
  [ -n "$temporary" ] || ! kill -0 "$pid" 2>/dev/null && break
  sleep 0.05
done
[ -n "$temporary" ] || fail "no temporary file while converting"
if [ -n "$temporary" ] && [ -z "$E2E_WINE" ]; then
  mode=$(stat -c %a "$temporary")
  [ "$mode" = 600 ] || fail "the temporary file has mode $mode, want 600 (owner only)"
fi
kill -INT "$pid"
wait "$pid"
status=$?
set +m
[ "$status" -eq 130 ] || fail "status $status after Ctrl-C, want 130"
grep -q '^pnmhost: interrupted$' .output || fail "no message on the interruption: $(cat .output)"
[ "$(cat out.ppm)" = "keep me" ] || fail "OUT changed"
# Under Wine the server closes a terminated program's handles, which
# removes the file, on its own time: give it a moment.
for _ in $(seq 1 40); do
  leftovers=$(find . -name '*pnmhost-*')
  [ -n "$leftovers" ] && [ -n "$E2E_WINE" ] || break
  sleep 0.05
done
[ -z "$leftovers" ] || fail "left behind: $leftovers ($(du -sh "$leftovers" | cut -f1))"
finish
