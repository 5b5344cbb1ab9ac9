#!/usr/bin/env bash
# Ctrl-C in the middle of a convert: the temporary file goes, OUT keeps what
# it held, and the host says so and exits with status 130. Natively the
# signal is SIGINT; under Wine it reaches the program as a console Ctrl-C.
# Natively the temporary file has no name while it is written (O_TMPFILE),
# so that even SIGKILL leaves nothing behind; and on a terminal the message
# starts on a line of its own after the progress bar.
. "$(dirname "$0")/lib.sh"
fresh_work
# 64 MiB of zeros, sparse, whose ASCII pixmap takes seconds to write.
printf 'P5\n8192 8192\n255\n' >big.pgm
truncate -s $((17 + 8192 * 8192)) big.pgm
echo "keep me" >out.ppm

# unnamed_fd PID: prints the /proc path of the process's open file without
# a name in this folder; false if it has none.
unnamed_fd() {
  local fd
  for fd in /proc/"$1"/fd/*; do
    case $(readlink "$fd") in
      "$PWD/#"*" (deleted)") echo "$fd"; return 0 ;;
    esac
  done
  return 1
}
# writing PID: true once the host writes its temporary file, which is named
# (and owner-only) under Wine, and natively an open file without a name in
# this folder.
writing() {
  if [ -n "$E2E_WINE" ]; then
    [ -n "$(find . -maxdepth 1 -name '*pnmhost-*.tmp' -size +0 | head -n 1)" ]
    return
  fi
  local fd
  fd=$(unnamed_fd "$1") && [ "$(stat -Lc %s "$fd")" -gt 0 ]
}
wait_writing() { # PID: false when the host ended first
  for _ in $(seq 1 600); do
    writing "$1" && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
no_leftovers() { # WHEN
  local leftovers
  # Under Wine the server closes a terminated program's handles, which
  # removes the file, on its own time: give it a moment.
  for _ in $(seq 1 40); do
    leftovers=$(find . -name '*pnmhost-*')
    [ -n "$leftovers" ] && [ -n "$E2E_WINE" ] || break
    sleep 0.05
  done
  [ -z "$leftovers" ] || fail "$1: left behind: $leftovers ($(du -sh "$leftovers" | cut -f1))"
}

# The host itself in the background, so that $! is its process.
start() { # ARGS...
  if [ -n "$E2E_WINE" ]; then "$E2E_WINE" "$E2E_HOST" "$@" & else "$E2E_HOST" "$@" & fi
  pid=$!
}

set -m # the job gets SIGINT as a terminal's job would, not ignored
start convert big.pgm out.ppm --to P3 >.output 2>&1
wait_writing "$pid" || fail "no temporary file while converting"
if [ -z "$E2E_WINE" ]; then
  [ -z "$(find . -maxdepth 1 -name '.pnmhost-*')" ] || fail "the temporary file has a name while it is written"
  mode=$(stat -Lc %a "$(unnamed_fd "$pid")")
  [ "$mode" = 600 ] || fail "the temporary file has mode $mode, want 600 (owner only)"
fi
kill -INT "$pid"
wait "$pid"
status=$?
set +m
[ "$status" -eq 130 ] || fail "status $status after Ctrl-C, want 130"
grep -q '^pnmhost: interrupted$' .output || fail "no message on the interruption: $(cat .output)"
[ "$(cat out.ppm)" = "keep me" ] || fail "OUT changed"
no_leftovers "Ctrl-C"

if [ -z "$E2E_WINE" ]; then
  # SIGKILL, which no handler sees.
  start convert big.pgm out.ppm --to P3 >.output 2>&1
  wait_writing "$pid" || fail "no temporary file while converting (SIGKILL)"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null
  [ "$(cat out.ppm)" = "keep me" ] || fail "OUT changed (SIGKILL)"
  no_leftovers "SIGKILL"

  # On a terminal: the bar, then the message on a line of its own.
  if have script; then
    script -qec "exec $E2E_HOST convert big.pgm out.ppm --to P3" terminal.log >/dev/null &
    terminal=$!
    pid=""
    for _ in $(seq 1 200); do
      pid=$(pgrep -P "$terminal" | head -n 1)
      [ -n "$pid" ] && wait_writing "$pid" && grep -q '%' terminal.log && break
      sleep 0.05
    done
    [ -n "$pid" ] && kill -INT "$pid"
    wait "$terminal"
    tr '\r' '\n' <terminal.log | grep -q '^pnmhost: interrupted$' ||
      fail "the message does not start a line after the progress bar: $(od -c terminal.log | tail -n 8)"
    rm -f terminal.log
    no_leftovers "Ctrl-C on a terminal"
  fi
fi
finish
