#!/usr/bin/env bash
# include_layers.sh refuses each include it claims to: a small tree that
# keeps every rule passes, and that tree with one or two files added, each
# breaking one rule, is refused for that one reason.
set -uo pipefail
check=$(cd "$(dirname "$0")" && pwd)/include_layers.sh
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

put() { mkdir -p "$tree/$(dirname "$1")" && printf '%s\n' "$2" >"$tree/$1"; }
good() {
  rm -rf "${tree:?}"/*
  put abi/filter_abi.h '#include <stdint.h>'
  put kernel/kernel.h '#include "abi/filter_abi.h"'
  put pnm/hooks.h '#include "kernel/kernel.h"'
  put Common/fltInfo.cpp '#include "pnm/hooks.h"'
  put toolkit/host/main.cpp '#include "abi/filter_abi.h"'
  put tests/unit/a_test.cpp '#include "pnm/hooks.h"'
  put pnm/forHosts.h '#include "pnm/hooks.h"'
  put toolkit/host/image.cpp '#include "pnm/forHosts.h"'
}
row() { # REASON (FILE LINE)...: the good tree with these files refused for REASON
  local reason=$1 output status
  shift
  good
  while [ $# -ge 2 ]; do put "$1" "$2" && shift 2; done
  output=$(bash "$check" "$tree" 2>&1)
  status=$?
  [ "$status" -eq 1 ] && grep -qF "$reason" <<<"$output" && grep -qx '1 failure(s)' <<<"$output" ||
    fail "include_layers.sh does not refuse only '$reason' (status $status):"$'\n'"$output"
}

good
output=$(bash "$check" "$tree" 2>&1) || fail "include_layers.sh refuses a tree that keeps its rules:"$'\n'"$output"
# Includes out of a layer into a folder that includes nothing (so that no
# cycle forms), one for each layer's rule.
for folder in abi kernel pnm Common; do
  row "$folder/x.h includes examples/x.h, which $folder/ may not" $folder/x.h '#include "examples/x.h"' examples/x.h ''
done
row "toolkit/host/x.cpp includes pnm/simd.h, which toolkit/host/ may not" toolkit/host/x.cpp '#include "pnm/simd.h"' \
  pnm/simd.h ''

row "abi/ includes more than C's fixed-width and size headers" abi/x.h '#include <stdio.h>'
row "the folders include each other" bench/a.cpp '#include "fuzz/b.h"' fuzz/b.h '#include "bench/a.h"'

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
