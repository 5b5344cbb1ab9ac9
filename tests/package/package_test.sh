#!/usr/bin/env bash
# The release package as unpacked: exactly its files; stripped i386 binaries
# (the DLLs and the reference host with their version resources); the filter
# exporting its three names and importing only the kernel; the example host
# needing no compiler runtime; headers that include one another by file name
# only; both import libraries offering the same kernel symbols.
# Usage: package_test.sh ZIP
. "$(dirname "$0")/unpacked.sh"
nm=${NM:-i686-w64-mingw32-nm}

want="CHANGELOG.md INTEGRATION.md README.md example_host.exe examples/example_host.c examples/forwarding_kernel.c
examples/forwarding_kernel.def examples/forwarding_kernel_msvc.def examples/msvc_entry.c forwardkernel.dll hostkernel.dll
include/filter_abi.h include/forwarding_kernel.h include/kernel.h include/toolkitBitmap.h include/toolkitKernel.h
kernelcheck.exe kernelcheck/child.c kernelcheck/exports.c kernelcheck/filterRules.c kernelcheck/kernelRules.c
kernelcheck/kernelcheck.h kernelcheck/main.c kernelcheck/threadRules.c
lib/hostkernel.def lib/hostkernel.lib lib/hostkernel_msvc.def lib/libhostkernel.dll.a pnmfilter.dll pnmhost.exe
samples/p1_11x5_cross.pbm samples/p2_5x4_max4095.pgm samples/p2_7x5_max15.pgm samples/p3_4x3_max1023.ppm
samples/p3_6x4_bars.ppm samples/p4_13x7_checker.pbm samples/p5_16x8_max255.pgm samples/p5_9x6_max1000.pgm
samples/p6_24x16_max255.ppm samples/p6_5x3_max65535.ppm"
have=$(find . -type f | sed 's|^\./||' | LC_ALL=C sort | xargs)
[ "$have" = "$(xargs <<<"$want")" ] || fail "package holds:"$'\n'"$have"$'\n'"want:"$'\n'"$(xargs <<<"$want")"

# The sizes the changelog's newest release gives ("`NAME` is about N KB") are
# those of the package's files, within a tenth.
release=$(awk '/^## / { n++ } n == 1' CHANGELOG.md | tr '\n' ' ')
claims=$(grep -o '`[A-Za-z_]*\.\(dll\|exe\)` is about [0-9]* KB' <<<"$release" | sed 's/`\(.*\)` is about \([0-9]*\) KB/\1 \2/')
[ -n "$claims" ] || fail "CHANGELOG.md: no size in the newest release"
while read -r name kb; do
  [ -n "$name" ] || continue
  bytes=$(stat -c %s "$name" 2>/dev/null || echo 0)
  measured=$(( (bytes + 512) / 1024 ))
  [ $(( (measured - kb) * 10 )) -le "$kb" ] && [ $(( (kb - measured) * 10 )) -le "$kb" ] ||
    fail "CHANGELOG.md: $name is about $kb KB, the package's is $measured KB"
done <<<"$claims"
# The newest release is this one, dated.
head_line=$(grep -m1 '^## ' CHANGELOG.md)
[[ "$head_line" =~ ^##\ [0-9.]+\ —\ [0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] ||
  fail "CHANGELOG.md: the newest heading '$head_line' is not '## VERSION — DATE'"
version=$(basename "$zip" | sed -n 's/^pnmfilter-\(.*\)-win32\.zip$/\1/p')
[[ "$head_line" == "## $version —"* ]] || fail "CHANGELOG.md: the newest release is not $version: '$head_line'"

# The MSVC dialect of the kernel's .def: the same exports, names undecorated.
exports() { awk '/^EXPORTS/ { on = 1; next } on && NF && $1 !~ /^;/' "$1"; }
[ "$(exports lib/hostkernel_msvc.def)" = "$(exports lib/hostkernel.def | sed 's/@[0-9]* @/ @/')" ] ||
  fail "lib/hostkernel_msvc.def is not lib/hostkernel.def with undecorated names"
! exports lib/hostkernel_msvc.def | grep -q '@[0-9]* @' || fail "lib/hostkernel_msvc.def has decorated names"

# (Outputs are captured first: grep -q stopping early must not fail a pipe.)
for f in pnmfilter.dll hostkernel.dll pnmhost.exe example_host.exe forwardkernel.dll kernelcheck.exe; do
  [ -f "$f" ] || continue
  grep -q 'file format pei-i386' <<<"$("$objdump" -f "$f")" || fail "$f: not an i386 PE file"
  sections=$("$objdump" -h "$f")
  ! grep -q '\.debug' <<<"$sections" || fail "$f: carries debug sections"
  symbols=$("$nm" "$f" 2>&1)
  grep -q 'no symbols' <<<"$symbols" || fail "$f: not stripped"
  runtime=$("$objdump" -p "$f" | grep -iE 'DLL Name: (libgcc_s_dw2-1|libstdc\+\+-6|libwinpthread-1)\.dll')
  [ -z "$runtime" ] || fail "$f needs a compiler runtime: $runtime"
  text=$(strings -el "$f")
  grep -qx 'PNM format filter toolkit' <<<"$text" || fail "$f: no product name in its version resource"
  grep -qx 'FileVersion' <<<"$text" || fail "$f: no file version"
  grep -qx "$version" <<<"$text" || fail "$f: its version resource does not say $version, as the zip's name does"
  grep -qx 'FileDescription' <<<"$text" || fail "$f: no description"
done

filter=$("$objdump" -p pnmfilter.dll)
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$filter" | grep -o 'flt[A-Za-z]*' | sort | xargs)
[ "$exports" = "fltInfo fltLoad fltSave" ] || fail "filter exports '$exports'"
dlls=$(awk '/DLL Name:/ { print tolower($3) }' <<<"$filter" | xargs)
[ "$dlls" = "hostkernel.dll" ] || fail "filter imports from '$dlls', want only hostkernel.dll"
dlls=$("$objdump" -p example_host.exe | awk '/DLL Name:/ { print tolower($3) }' | sort | xargs)
[ "$dlls" = "hostkernel.dll kernel32.dll msvcrt.dll" ] || fail "example_host.exe imports from '$dlls'"

# Every include of a package header names a file beside it.
for h in include/*.h; do
  while read -r name; do
    [ -f "include/$name" ] || fail "$h includes \"$name\", which is not in include/"
  done < <(sed -n 's/^#include "\(.*\)"/\1/p' "$h")
done

symbols_of() { "$nm" "$1" 2>/dev/null | awk '$2 == "T" && $3 ~ /^_[A-Za-z]/ { print $3 }' | sort -u | xargs; }
want_symbols=$(awk '/^EXPORTS/ { on = 1; next } on && NF && $1 !~ /^;/ { print "_" $1 }' lib/hostkernel.def | sort -u | xargs)
[ "$(symbols_of lib/libhostkernel.dll.a)" = "$want_symbols" ] ||
  fail "libhostkernel.dll.a offers '$(symbols_of lib/libhostkernel.dll.a)', want '$want_symbols'"
[ "$(symbols_of lib/hostkernel.lib)" = "$want_symbols" ] ||
  fail "hostkernel.lib offers '$(symbols_of lib/hostkernel.lib)', want '$want_symbols'"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "package ok"
