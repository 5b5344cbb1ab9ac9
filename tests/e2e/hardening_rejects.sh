#!/usr/bin/env bash
# The hardening check refuses what it claims to: copies of the filter with
# one of its marks cleared, and a DLL marked NO_SEH whose code pushes a
# handler frame. Each is refused for that one reason.
set -uo pipefail
: "${E2E_BUILD:?}" "${E2E_BIN:?}" "${E2E_WORK:?}"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
rm -rf "$E2E_WORK" && mkdir -p "$E2E_WORK"
check="$(dirname "$0")/hardening.sh"

refused() { # BINARY REASON: hardening.sh fails on BINARY for REASON alone
  local output status
  output=$(bash "$check" "$1" 2>&1)
  status=$?
  [ "$status" -eq 1 ] || fail "hardening.sh passes $1 (status $status)"
  grep -q "$2" <<<"$output" || fail "hardening.sh does not say '$2' of $1:"$'\n'"$output"
  grep -qx '1 failure(s)' <<<"$output" || fail "hardening.sh finds more than '$2' in $1:"$'\n'"$output"
}

# DllCharacteristics: a 16-bit word at 0x5E into the PE header, whose offset
# the DOS header holds at 0x3C.
pe=$(od -An -tu4 -j60 -N4 "$E2E_BIN/pnmfilter.dll" | tr -d ' ')
word=$(od -An -tu2 -j$((pe + 0x5E)) -N2 "$E2E_BIN/pnmfilter.dll" | tr -d ' ')
for mark in 0040:DYNAMIC_BASE 0100:NX_COMPAT 0400:NO_SEH; do
  copy="$E2E_WORK/${mark#*:}/pnmfilter.dll"
  mkdir -p "$(dirname "$copy")" && cp "$E2E_BIN/pnmfilter.dll" "$copy"
  cleared=$((word & ~16#${mark%%:*}))
  printf "\\x$(printf %02x $((cleared & 255)))\\x$(printf %02x $((cleared >> 8)))" |
    dd of="$copy" bs=1 seek=$((pe + 0x5E)) conv=notrunc status=none
  refused "$copy" "not marked ${mark#*:}"
done
refused "$E2E_BUILD/handler_frame/handler_frame.dll" "uses the handler chain at %fs:0"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
