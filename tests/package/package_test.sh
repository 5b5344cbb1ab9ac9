#!/usr/bin/env bash
# The release package: its files, the version resources of both DLLs and the
# host program, and the filter DLL's exports.
# Usage: package_test.sh ZIP
set -euo pipefail
zip=$1
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip")
dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d)
[ -n "$dir" ] || fail "no folder in $zip"

want="README.md filter_abi.h hostkernel.dll pnmfilter.dll pnmhost.exe"
have=$(cd "$dir" && ls | sort | tr '\n' ' ' | sed 's/ $//')
[ "$have" = "$want" ] || fail "package holds '$have', want '$want'"

# (Outputs are captured first: grep -q stopping early must not fail a pipe.)
for f in pnmfilter.dll hostkernel.dll pnmhost.exe; do
  text=$(strings -el "$dir/$f")
  grep -qx 'PNM format filter toolkit' <<<"$text" || fail "$f: no product name in its version resource"
  grep -qx 'FileVersion' <<<"$text" || fail "$f: no file version"
  grep -qx 'FileDescription' <<<"$text" || fail "$f: no description"
  headers=$("$objdump" -p "$dir/$f")
  grep -q 'Resource Directory \[.rsrc\]' <<<"$headers" || fail "$f: no resource section"
  grep -q 'file format pei-i386' <<<"$("$objdump" -f "$dir/$f")" || fail "$f: not an i386 PE file"
done

exports=$("$objdump" -p "$dir/pnmfilter.dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -o 'flt[A-Za-z]*' | sort | tr '\n' ' ')
[ "$exports" = "fltInfo fltLoad fltSave " ] || fail "filter exports '$exports'"

# The header stands on its own for a host developer.
echo '#include "filter_abi.h"
int main() { return sizeof(SaveRequest) == 872 ? 0 : 1; }' > "$work/abi.cpp"
i686-w64-mingw32-g++ -std=c++17 -fsyntax-only -I"$dir" "$work/abi.cpp" || fail "filter_abi.h does not compile alone"
echo "package ok: $have"
