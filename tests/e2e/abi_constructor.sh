#!/usr/bin/env bash
# The ABI check rejects a filter DLL with a global constructor, as GNU ld
# and as lld-link lay it out: copies of the filter that differ from it only
# by one global object with a constructor (the lld-link one where the
# build makes the MSVC-mode filter: E2E_MSVC_CONSTRUCTOR names it).
set -uo pipefail
: "${E2E_BUILD:?}"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
for dll in "$E2E_BUILD/constructor/pnmfilter.dll" ${E2E_MSVC_CONSTRUCTOR:+"$E2E_MSVC_CONSTRUCTOR"}; do
  [ -f "$dll" ] || { fail "$dll was not built"; continue; }
  output=$(E2E_FILTER=$dll bash "$(dirname "$0")/abi.sh" 2>&1)
  status=$?
  [ "$status" -eq 1 ] || fail "abi.sh passes $dll (status $status)"
  grep -qE 'global constructor|static-initialisation' <<<"$output" || fail "abi.sh does not name $dll's constructor:"$'\n'"$output"
  grep -qx '1 failure(s)' <<<"$output" || fail "abi.sh finds more than the constructor in $dll:"$'\n'"$output"
done
if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
