# Shared by the end-to-end scripts. The test's environment names the host
# program (E2E_HOST), the emulator that runs it (E2E_WINE, empty natively),
# the samples (E2E_SAMPLES), a work folder of the test's own (E2E_WORK) and
# the build folder (E2E_BUILD). Each script works in a fresh copy of the
# samples under E2E_WORK, with relative names, so the native and the Wine
# host print the same text.
set -uo pipefail

: "${E2E_HOST:?}" "${E2E_SAMPLES:?}" "${E2E_WORK:?}" "${E2E_BUILD:?}"
E2E_WINE=${E2E_WINE:-}
# Names are UTF-8 on the command line; Wine turns them into UTF-16 by the
# locale.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
if [ -n "$E2E_WINE" ]; then
  # One throwaway prefix for the whole run, under the build folder unless the
  # caller already chose one.
  export WINEPREFIX="${WINEPREFIX:-$E2E_BUILD/e2e-wineprefix}" WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  # One server for the whole script, lingering 10 s after its last client
  # (a second start just exits), and its helper processes started by a first
  # run without our output: whatever they inherit they keep open until the
  # server quits, and ctest would wait for that.
  if command -v wineserver >/dev/null 2>&1; then
    wineserver -p10 </dev/null >/dev/null 2>&1
  fi
  "$E2E_WINE" "$E2E_HOST" --help </dev/null >/dev/null 2>&1
fi

host() {
  if [ -n "$E2E_WINE" ]; then "$E2E_WINE" "$E2E_HOST" "$@"; else "$E2E_HOST" "$@"; fi
}

# The host's output goes to a file, never a pipe: Wine's helper processes,
# started by the first program of a session, keep the pipe they inherit
# open long after the host has exited. The status is the host's.
output=""
capture() { # ARGS...: stdout and stderr into $output
  host "$@" >"$E2E_WORK/.output" 2>&1
  local status=$?
  output=$(cat "$E2E_WORK/.output")
  return $status
}
capture_stdout() { # ARGS...: stdout into $output, stderr dropped
  host "$@" >"$E2E_WORK/.output" 2>/dev/null
  local status=$?
  output=$(cat "$E2E_WORK/.output")
  return $status
}

# expect STATUS PATTERN ARGS...: one row of the table, on standard output
# and error together; expect_stdout, on standard output alone.
expect() { expect_in capture "$@"; }
expect_stdout() { expect_in capture_stdout "$@"; }
expect_in() {
  local how=$1 want=$2 pattern=$3
  shift 3
  local status
  "$how" "$@"
  status=$?
  if [ "$status" -ne "$want" ]; then
    fail "pnmhost $*: status $status, want $want; output:"$'\n'"$output"
  elif ! grep -Eq -- "$pattern" <<<"$output"; then
    fail "pnmhost $*: output does not match /$pattern/:"$'\n'"$output"
  fi
}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

fresh_work() {
  rm -rf "$E2E_WORK"
  mkdir -p "$E2E_WORK"
  cd "$E2E_WORK" || exit 1
  mkdir samples
  cp "$E2E_SAMPLES"/*.p?m samples/
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
  fi
  echo "all passed"
  exit 0
}

have() { command -v "$1" >/dev/null 2>&1; }

# The samples of a PNM file as netpbm reads them, one per line.
values() {
  pnmtoplainpnm "$1" | awk '
    NR == 1 { pbm = ($1 == "P1"); next }
    NR == 2 { next }
    !pbm && NR == 3 { next }
    pbm { gsub(/[^01]/, ""); n = split($0, d, ""); for (i = 1; i <= n; i++) print d[i]; next }
    { for (i = 1; i <= NF; i++) print $i }'
}
