#!/usr/bin/env bash
# The binary interface of the cross-built DLLs and program, read with
# objdump -f, -p and -h, nm and windres: the filter is i386 and exports
# exactly fltInfo, fltLoad and fltSave by their plain names; its only
# imports are the eleven ordinals of the kernel (hostkernel.dll), no C
# runtime or system DLL, and it has no TLS directory and no static
# initialisation; the kernel DLL exports those eleven ordinals without
# names; no binary needs a compiler runtime DLL; every binary, and every one
# of the release package, is marked ASLR, DEP and no-SEH (hardening.sh); the
# kernel and the host carry their version resource. E2E_FILTER names another
# filter DLL to check.
set -uo pipefail
: "${E2E_BIN:?}" "${E2E_OBJDUMP:?}" "${E2E_WINDRES:?}" "${E2E_VERSION:?}"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
kernel_ordinals="74 135 137 144 146 183 184 185 187 188 216"
filter=${E2E_FILTER:-$E2E_BIN/pnmfilter.dll} kernel=$E2E_BIN/hostkernel.dll host=$E2E_BIN/pnmhost.exe

# Each binary's dump is read once, whole, into a variable: grep -q on a
# pipe would stop objdump early, and pipefail would count that as a failure.
dump() { "$E2E_OBJDUMP" -p "$1"; }
filter_dump=$(dump "$filter") kernel_dump=$(dump "$kernel") host_dump=$(dump "$host")

# The entries of one imported DLL: "vma ordinal-or-hint name" lines.
imports_of() { # DUMP DLL
  awk -v dll="$2" '
    /DLL Name:/ { inside = (tolower($3) == tolower(dll)); next }
    inside && /vma:/ { next }
    inside && NF == 0 { inside = 0 }
    inside && NF >= 2 { print }' <<<"$1"
}
# The exported names, and the ordinals whose address is not 0.
exported_names() { # DUMP
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$1" | sed -n '2,$s/.*\] *//p' | sort | xargs
}
exported_ordinals() { # DUMP
  sed -n 's/.*+base\[ *\([0-9]*\)\] *\([0-9a-f]*\) Export RVA.*/\1 \2/p' <<<"$1" |
    awk '$2 != "0" { print $1 }' | sort -n | xargs
}

header=$("$E2E_OBJDUMP" -f "$filter")
grep -q 'architecture: i386' <<<"$header" || fail "pnmfilter.dll is not i386"
grep -q 'file format pei-i386' <<<"$header" || fail "pnmfilter.dll is not a PE32 i386 image"
[ "$(exported_names "$filter_dump")" = "fltInfo fltLoad fltSave" ] ||
  fail "pnmfilter.dll exports '$(exported_names "$filter_dump")', want exactly 'fltInfo fltLoad fltSave'"
[ "$(exported_ordinals "$filter_dump" | wc -w)" -eq 3 ] || fail "pnmfilter.dll has entries besides its three exports"

entries=$(imports_of "$filter_dump" hostkernel.dll)
[ -n "$entries" ] || fail "pnmfilter.dll does not import hostkernel.dll"
named=$(awk '$1 !~ /^80000/ || $3 != "<none>"' <<<"$entries")
[ -z "$named" ] || fail "pnmfilter.dll imports the kernel by name:"$'\n'"$named"
ordinals=$(awk '{ print $2 }' <<<"$entries" | sort -n | xargs)
[ "$ordinals" = "$kernel_ordinals" ] ||
  fail "pnmfilter.dll imports kernel ordinals '$ordinals', want exactly '$kernel_ordinals'"
dlls=$(awk '/DLL Name:/ { print tolower($3) }' <<<"$filter_dump" | xargs)
[ "$dlls" = "hostkernel.dll" ] || fail "pnmfilter.dll imports from '$dlls', want only 'hostkernel.dll'"
tls=$(awk '/Thread Storage Directory/ { print $3, $4 }' <<<"$filter_dump")
[ "$tls" = "00000000 00000000" ] || fail "pnmfilter.dll has a TLS directory ($tls)"

# No static initialisation: the DLL runs no C runtime start-up, so a global
# constructor links and never runs. lld-link and MSVC's link keep such
# entries in a .CRT section; GNU ld puts them in the code, between the -1
# and the 0 word of __CTOR_LIST__, which the symbol table shows.
sections=$("$E2E_OBJDUMP" -h "$filter" | awk '$1 ~ /^[0-9]+$/ { print $2 }')
init=$(grep -E '^\.(CRT|ctors|dtors|init_array|fini_array|tls)' <<<"$sections" | xargs)
[ -z "$init" ] || fail "pnmfilter.dll holds static-initialisation sections: $init"
symbols=$("${E2E_OBJDUMP%objdump}nm" "$filter" 2>/dev/null)
ctors=$(awk '$3 == "__CTOR_LIST__" { print $1 }' <<<"$symbols")
dtors=$(awk '$3 == "__DTOR_LIST__" { print $1 }' <<<"$symbols")
if [ -n "$ctors" ] && [ -n "$dtors" ]; then
  entries=$(((16#$dtors - 16#$ctors) / 4 - 2))
  [ "$entries" -eq 0 ] || fail "pnmfilter.dll has $entries global constructor(s) that never run"
elif grep -qE '^MajorLinkerVersion[[:space:]]+2$' <<<"$filter_dump"; then
  fail "pnmfilter.dll, linked by GNU ld, has no symbol table to show its constructors"
fi

no_runtime() { # BINARY DUMP
  local runtime
  runtime=$(grep -iE 'DLL Name: (libgcc_s_dw2-1|libstdc\+\+-6|libwinpthread-1)\.dll' <<<"$2")
  [ -z "$runtime" ] || fail "$(basename "$1") needs a compiler runtime: $runtime"
}
no_runtime "$filter" "$filter_dump"
no_runtime "$kernel" "$kernel_dump"
no_runtime "$host" "$host_dump"

# The marks binary-analysis tools look for, on these three and, for the
# release build's own filter, on every program and DLL of the release
# package (made by the dist target before the tests run).
binaries=("$filter" "$kernel" "$host")
if [ -z "${E2E_FILTER:-}" ]; then
  package=$E2E_BUILD/dist/pnmfilter-$E2E_VERSION-win32
  shipped=$(find "$package" -maxdepth 1 \( -name '*.exe' -o -name '*.dll' \) 2>/dev/null | sort)
  [ "$(wc -w <<<"$shipped")" -eq 6 ] || fail "the release package $package holds not 6 binaries but: $shipped"
  binaries+=($shipped)
fi
hardening=$(bash "$(dirname "$0")/hardening.sh" "${binaries[@]}" 2>&1) || fail "binaries lack a mark:"$'\n'"$hardening"

have_ordinals=" $(exported_ordinals "$kernel_dump") "
for ordinal in $kernel_ordinals; do
  [[ "$have_ordinals" == *" $ordinal "* ]] || fail "hostkernel.dll does not export ordinal $ordinal"
done
kernel_extras="kernelBlockBytes kernelLastWriteError kernelLeakCount kernelLeakReport"
[ "$(exported_names "$kernel_dump")" = "$kernel_extras" ] ||
  fail "hostkernel.dll names '$(exported_names "$kernel_dump")', want only its extras '$kernel_extras'; the eleven go by ordinal"

for binary in "$kernel" "$host"; do
  rc=$("$E2E_WINDRES" -i "$binary" -O rc 2>/dev/null)
  grep -q '"ProductName", "PNM format filter toolkit"' <<<"$rc" || fail "$(basename "$binary") has no product name resource"
  grep -q "\"FileVersion\", \"$E2E_VERSION\"" <<<"$rc" || fail "$(basename "$binary") has no file version $E2E_VERSION"
  grep -q '"FileDescription", "[^"]' <<<"$rc" || fail "$(basename "$binary") has no description"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
