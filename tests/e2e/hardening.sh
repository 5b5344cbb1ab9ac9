#!/usr/bin/env bash
# What binary-analysis tools ask of a 32-bit Windows binary, for each one
# given: marked for address-space randomisation (DYNAMIC_BASE) and
# no-execute data (NX_COMPAT), and marked as having no structured exception
# handlers (NO_SEH), which must then hold: no code touches the head of the
# thread's handler chain at %fs:0, where a handler frame is pushed. (A
# binary with handlers would need a SafeSEH table instead; none of ours has
# any.) Usage: hardening.sh BINARY...; E2E_OBJDUMP names objdump.
set -uo pipefail
: "${E2E_OBJDUMP:?}"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for binary in "$@"; do
  name=$(basename "$(dirname "$binary")")/$(basename "$binary")
  [ -f "$binary" ] || { fail "$name: no such file"; continue; }
  word=$("$E2E_OBJDUMP" -p "$binary" | awk '$1 == "DllCharacteristics" { print $2 }')
  [ -n "$word" ] || { fail "$name: no PE optional header"; continue; }
  for mark in 0040:DYNAMIC_BASE 0100:NX_COMPAT 0400:NO_SEH; do
    (((16#$word & 16#${mark%%:*}) != 0)) || fail "$name is not marked ${mark#*:} (DllCharacteristics $word)"
  done
  if (((16#$word & 16#0400) != 0)); then
    frames=$("$E2E_OBJDUMP" -d "$binary" | grep -E '%fs:0x0(,|$)' | head -n 3)
    [ -z "$frames" ] || fail "$name is marked NO_SEH but its code uses the handler chain at %fs:0:"$'\n'"$frames"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
