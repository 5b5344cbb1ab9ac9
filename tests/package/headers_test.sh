#!/usr/bin/env bash
# The package's headers as a host developer uses them: each one alone and
# all together compile as C99, C11, C++11 and C++17 with -Wall -Wextra
# -pedantic -Werror under GCC and Clang, natively and for 32-bit Windows
# (MinGW and MSVC mode), where the record offsets are checked in C too; for
# an MSVC target FLT_CALL expands to __stdcall and no __attribute__ is left;
# and a DLL built in MSVC mode against hostkernel.lib imports the kernel's
# eleven ordinals and its named extras.
# Usage: headers_test.sh ZIP
. "$(dirname "$0")/unpacked.sh"
include=$dir/include
headers=$(cd "$include" && ls *.h)

# MSVC mode has no C library headers here: what a header needs, stubbed.
mkdir -p "$work/msvc"
printf '#include <stddef.h>\nvoid* memset(void*, int, size_t);\nvoid* memcpy(void*, const void*, size_t);\n' > "$work/msvc/string.h"

sources=()
for h in $headers all; do
  if [ "$h" = all ]; then
    printf '#include "%s"\n' $headers > "$work/all.h"
    src=$work/all.c
    printf '#include "all.h"\n' > "$src"
  else
    src=$work/${h%.h}.c
    printf '#include "%s"\n' "$h" > "$src"
  fi
  # Something of the header in use, so that nothing is checked only unused.
  printf 'int main(void) { return (int)sizeof(FltSaveBlock) - 11; }\n' >> "$src"
  sources+=("$src")
done

compilers=("gcc" "clang" "i686-w64-mingw32-gcc" "clang --target=i686-w64-mingw32"
           "clang --target=i686-pc-windows-msvc -isystem $work/msvc")
for compiler in "${compilers[@]}"; do
  for std in c99 c11 c++11 c++17; do
    lang=c
    cc=$compiler
    case $std in c++*) lang=c++; cc=${compiler/gcc/g++}; cc=${cc/clang /clang++ }; [ "$cc" = clang ] && cc=clang++ ;; esac
    for src in "${sources[@]}"; do
      $cc -x $lang -std=$std -Wall -Wextra -pedantic -Werror -c -o /dev/null -I"$include" -I"$work" "$src" 2>"$work/errors" ||
        fail "$cc -std=$std: $(basename "$src"):"$'\n'"$(head -n 20 "$work/errors")"
    done
  done
done

# Names: a Windows C++ host passes L"..." without a cast (FltChar16 is
# wchar_t there), C on Windows takes L"..." too, and other C++ keeps u"...".
printf '#include "kernel.h"\nFltHandle open(LoadRequest* r) { r->fileName = %s"a.pgm"; return hostOpen(%s"a.pgm", 0, 0); }\n' L L \
  > "$work/wide.c"
printf '#include "kernel.h"\nFltHandle open(LoadRequest* r) { r->fileName = u"a.pgm"; return hostOpen(u"a.pgm", 0, 0); }\n' \
  > "$work/utf16.cpp"
for cc in "i686-w64-mingw32-g++ -x c++ -std=c++11" "clang++ --target=i686-pc-windows-msvc -isystem $work/msvc -x c++ -std=c++11" \
          "i686-w64-mingw32-gcc -x c -std=c99" "clang --target=i686-pc-windows-msvc -isystem $work/msvc -x c -std=c99"; do
  $cc -Wall -Wextra -pedantic -Werror -c -o /dev/null -I"$include" "$work/wide.c" 2>"$work/errors" ||
    fail "$cc: L\"...\" names do not pass:"$'\n'"$(head -n 10 "$work/errors")"
done
g++ -std=c++11 -Wall -Wextra -pedantic -Werror -c -o /dev/null -I"$include" "$work/utf16.cpp" 2>"$work/errors" ||
  fail "native C++: u\"...\" names do not pass:"$'\n'"$(head -n 10 "$work/errors")"

# The offsets are checked on 32-bit targets in C as well as in C++.
expanded=$(i686-w64-mingw32-gcc -std=c11 -E -I"$include" "$work/filter_abi.c")
asserts=$(grep -c '_Static_assert' <<<"$expanded")
[ "$asserts" -ge 40 ] || fail "i686 C11: $asserts _Static_assert in filter_abi.h, want every offset and size"

for lang in c c++; do
  expanded=$(clang --target=i686-pc-windows-msvc -isystem "$work/msvc" -x $lang -E -I"$include" -I"$work" "$work/all.c")
  grep -q 'int32_t __stdcall fltInfo(InfoRequest\* request)' <<<"$expanded" ||
    fail "MSVC target ($lang): fltInfo is not declared __stdcall"
  ! grep -q '__attribute__' <<<"$expanded" || fail "MSVC target ($lang): __attribute__ left in the headers"
done

# Every kernel operation and extra, called from a DLL built in MSVC mode.
cat > "$work/calls.c" <<'EOF'
#include "toolkitKernel.h"
void* calls(void) {
    static const FltChar16 tag[] = {'t', 0};
    char text[4];
    uint32_t bytes = 0;
    PaletteEntry entries[1];
    void* block = hostAlloc(KERNEL_ALLOC_KIND, 1, 1, tag);
    const FltHandle h = hostOpen(tag, OPEN_READ_ACCESS, OPEN_READ_PERMISSION);
    hostFill(block, 0, 1);
    hostCopy(block, text, 1);
    hostRead(h, text, 1);
    hostWrite(h, text, 1);
    hostSeek(h, 0, 0, SEEK_FROM_START);
    hostGetPalette(0, 0, 1, entries);
    hostSetPalette(0, entries, 1);
    hostClose(h);
    hostFree(block, 1, tag);
    return (void*)(uintptr_t)(kernelLeakCount() + kernelLeakReport(text, sizeof text) +
                              (uint32_t)kernelBlockBytes(text, &bytes) + bytes + kernelLastWriteError());
}
EOF
lld_link=$(command -v lld-link || command -v lld-link-14)
if [ -z "$lld_link" ]; then
  fail "no lld-link to link against hostkernel.lib"
elif clang --target=i686-pc-windows-msvc -ffreestanding -Wall -Wextra -Werror -I"$include" -c "$work/calls.c" \
       -o "$work/calls.obj" &&
     "$lld_link" /dll /noentry /nodefaultlib /export:calls "$work/calls.obj" "$dir/lib/hostkernel.lib" \
       /out:"$work/calls.dll" >"$work/errors" 2>&1; then
  imports=$("$objdump" -p "$work/calls.dll" | awk '
    /DLL Name:/ { inside = (tolower($3) == "hostkernel.dll"); next }
    inside && /vma:/ { next }
    inside && NF == 0 { inside = 0 }
    inside && NF >= 2 { print ($3 == "<none>" ? $2 : $3) }' | LC_ALL=C sort | xargs)
  want="135 137 144 146 183 184 185 187 188 216 74 kernelBlockBytes kernelLastWriteError kernelLeakCount kernelLeakReport"
  [ "$imports" = "$want" ] || fail "MSVC-built DLL imports '$imports' from hostkernel.dll, want '$want'"
else
  fail "cannot build a DLL in MSVC mode against hostkernel.lib:"$'\n'"$(cat "$work/errors")"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "headers ok"
