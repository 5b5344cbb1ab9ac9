#!/usr/bin/env bash
# A writer that rewrites an input in place, alternating two versions of a
# 1000 x 1000 P5, while the host reads it over and over: a `check --digest`
# that says OK must show one version's rows, and a `convert` that succeeds
# must leave one version's file; a read that the writer tore must fail
# ("changed while it was being read"). Two writers: one that holds the file
# open for writing throughout, and one that opens it for each rewrite (which
# breaks the read lease the host holds). Natively only: Wine cannot see a
# Linux writer. TORN_ROUNDS reads per writer (default 150).
. "$(dirname "$0")/lib.sh"
fresh_work
[ -z "$E2E_WINE" ] || { echo "skipped: natively only"; exit 77; }
have python3 || { echo "skipped: needs python3"; exit 77; }
rounds=${TORN_ROUNDS:-150}
# Writer and reader share one core, where a write outlasts the reads around
# it most often.
if have taskset; then
  core=$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')
  taskset -pc "$core" $$ >/dev/null
fi

python3 - <<'EOF'
side = 1000
for name, value in (("a.pgm", 10), ("b.pgm", 200)):
    open(name, "wb").write(b"P5\n%d %d\n255\n" % (side, side) + bytes([value]) * (side * side))
EOF
digest() { host check --digest "$1" | sed -n 's/.*rows \(0x[0-9a-f]*\).*/\1/p'; }
a=$(digest a.pgm)
b=$(digest b.pgm)
[ -n "$a" ] && [ -n "$b" ] && [ "$a" != "$b" ] || fail "no digests of the two versions: '$a' '$b'"
host convert a.pgm a_out.pgm --to P5 && host convert b.pgm b_out.pgm --to P5 || fail "converting the two versions"

# writer MODE SECONDS: rewrites t.pgm in place with a.pgm and b.pgm in turn.
writer() {
  python3 - "$1" "$2" <<'EOF' &
import os, sys, time
mode, seconds = sys.argv[1], float(sys.argv[2])
versions = [open("a.pgm", "rb").read(), open("b.pgm", "rb").read()]
end = time.time() + seconds
held = os.open("t.pgm", os.O_WRONLY) if mode == "held" else -1
n = 0
while time.time() < end:
    fd = held if held >= 0 else os.open("t.pgm", os.O_WRONLY)
    os.pwrite(fd, versions[n % 2], 0)
    if held < 0:
        os.close(fd)
        time.sleep(0.001)
    n += 1
EOF
  writer_pid=$!
}

for mode in held reopened; do
  cp a.pgm t.pgm
  writer $mode 120
  sleep 0.2
  torn=0 passed=0 failed=0
  for ((i = 0; i < rounds; i++)); do
    if capture check --digest t.pgm; then
      passed=$((passed + 1))
      d=$(sed -n 's/.*rows \(0x[0-9a-f]*\).*/\1/p' <<<"$output")
      [ "$d" = "$a" ] || [ "$d" = "$b" ] || torn=$((torn + 1))
    else
      grep -q 'changed while it was being read' <<<"$output" || fail "check ($mode): $output"
      failed=$((failed + 1))
    fi
    if ((i % 5 == 0)); then # convert too, fewer times
      if capture convert t.pgm out.pgm --to P5; then
        cmp -s out.pgm a_out.pgm || cmp -s out.pgm b_out.pgm || torn=$((torn + 1))
      else
        grep -q 'changed while it was being read' <<<"$output" || fail "convert ($mode): $output"
      fi
    fi
  done
  kill "$writer_pid" 2>/dev/null
  wait "$writer_pid" 2>/dev/null
  echo "$mode writer: $rounds checks, $passed OK, $failed changed, $torn torn results passed"
  [ "$torn" -eq 0 ] || fail "$mode writer: $torn torn results passed as OK"
done

# Without a writer the same file reads OK.
expect 0 '^t\.pgm: OK, 1000 x 1000 pixels' check t.pgm
finish
