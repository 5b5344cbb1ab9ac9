#!/usr/bin/env bash
# A kernel of the host's own, from the unpacked package alone. The forwarding
# kernel and the example host build as the guide says with Clang in MSVC mode
# and lld-link (the package's MinGW builds of them come from the guide's
# recipes, run on the package folder when it is made); the package's
# kernelcheck.exe finds every rule kept by the stand-in kernel under another
# name, through the MinGW and through the MSVC-built forwarding kernel, and
# by a small unbuffered kernel
# of this test's (broken_kernel.c); each build of that kernel that breaks one
# rule is reported broken on that rule with a reason, and the checker ends
# normally, also after a crash in the kernel. The MSVC-built example host
# prints what the MinGW one prints.
# Usage: kernel_test.sh ZIP
. "$(dirname "$0")/../e2e/lib.sh"
. "$(dirname "$0")/kit.sh"
lld_link=$(command -v lld-link || command -v lld-link-14)

all_kept() { # WHAT: the checker's last run kept every rule
  local broken
  broken=$(grep -v '^kept ' <<<"$output" | grep -v '^[0-9]* of [0-9]* rules kept$')
  [ "$status" = 0 ] && [ -z "$broken" ] && grep -q '^[0-9]* of [0-9]* rules kept$' <<<"$output" ||
    fail "$1: status $status, not every rule kept:"$'\n'"$broken"
}

# The guide's MSVC-mode recipes, with -Werror.
mkdir -p msvc
clang --target=i686-pc-windows-msvc -std=c99 -O2 -ffreestanding -Werror -Iinclude -c examples/forwarding_kernel.c \
  -o msvc/forwarding_kernel.obj &&
  "$lld_link" /dll /safeseh:no /nodefaultlib /entry:forwardingKernelEntry /def:examples/forwarding_kernel_msvc.def \
    msvc/forwarding_kernel.obj /out:msvc/hostkernel.dll >msvc/link.txt 2>&1 ||
  fail "the forwarding kernel does not build in MSVC mode: $(cat msvc/link.txt)"
M=/usr/i686-w64-mingw32
HOST_FLAGS="--target=i686-pc-windows-msvc -std=c99 -O2 -D_X86_ -fgnuc-version=4.2.1 -D__USE_MINGW_ANSI_STDIO=0"
clang $HOST_FLAGS -Werror -isystem $M/include -Iinclude -c examples/example_host.c -o msvc/example_host.obj &&
  clang $HOST_FLAGS -Werror -isystem $M/include -c examples/msvc_entry.c -o msvc/msvc_entry.obj &&
  "$lld_link" /safeseh:no /subsystem:console /entry:consoleEntry msvc/example_host.obj msvc/msvc_entry.obj \
    lib/hostkernel.lib $M/lib/libmsvcrt.a $M/lib/libkernel32.a /out:msvc/example_host.exe >msvc/link.txt 2>&1 ||
  fail "the example host does not build in MSVC mode: $(cat msvc/link.txt)"
for dll in forwardkernel.dll msvc/hostkernel.dll; do
  [ -f "$dll" ] || continue
  dump=$("$E2E_OBJDUMP" -p "$dll")
  imports=$(grep -c 'DLL Name' <<<"$dump")
  ordinals=$(sed -n 's/.*+base\[ *\([0-9]*\)\].*/\1/p' <<<"$dump" | xargs)
  [ "$imports" = 0 ] || fail "$dll imports $imports DLLs, want none"
  for ordinal in 74 135 137 144 146 183 184 185 187 188 216; do
    grep -qw "$ordinal" <<<"$ordinals" || fail "$dll does not export ordinal $ordinal (has: $ordinals)"
  done
done

# The MSVC-built example beside the stand-in kernel prints what the package's MinGW build prints.
if [ -f msvc/example_host.exe ]; then
  mkdir -p msvc_host
  cp msvc/example_host.exe pnmfilter.dll hostkernel.dll msvc_host/
  args=(samples/p6_24x16_max255.ppm samples/p5_9x6_max1000.pgm)
  run ./example_host.exe "${args[@]}" gray_mingw.pgm
  want=$output
  run msvc_host/example_host.exe "${args[@]}" gray_msvc.pgm || fail "the MSVC-built example failed: $errors"
  [ "$output" = "${want//gray_mingw/gray_msvc}" ] || fail "the MSVC-built example prints '$output', not '$want'"
  cmp -s gray_mingw.pgm gray_msvc.pgm || fail "the MSVC-built example saves another file"
fi

# The stand-in kernel under another name, through the package's (MinGW)
# forwarding kernel and through the MSVC-built one.
cp hostkernel.dll toolkit_kernel.dll
run ./kernelcheck.exe toolkit_kernel.dll
all_kept "the stand-in kernel through the mingw-built forwarding kernel"
if [ -f msvc/hostkernel.dll ]; then
  # kernelcheck.exe, the filter and the samples beside the MSVC-built forwarding kernel
  mkdir -p check_msvc
  cp kernelcheck.exe pnmfilter.dll check_msvc/ && cp msvc/hostkernel.dll check_msvc/forwardkernel.dll &&
    cp -r samples check_msvc/
  run check_msvc/kernelcheck.exe toolkit_kernel.dll
  all_kept "the stand-in kernel through the msvc-built forwarding kernel"
fi

# A DLL that is no kernel, and no file at all.
run ./kernelcheck.exe pnmfilter.dll
[ "$status" = 1 ] && grep -q '^BROKEN exports: exports no ordinal' <<<"$output" ||
  fail "a DLL without the ordinals: status $status, $output"
run ./kernelcheck.exe missing.dll
[ "$status" = 2 ] || fail "a missing kernel file: status $status, want 2"

# A kernel of this test's, whole and broken one rule at a time.
grep -v forwardingKernelInstall examples/forwarding_kernel.def >broken.def
cases=(
  "MISSING_OPENS|open for reading"
  "KEEPS_CONTENT|open for writing"
  "SHORT_READS|reads of every size"
  "READS_PAST_END|end of file"
  "SEEK_RESULT|seeks from the start"
  "CURRENT_IS_START|give-back"
  "FAILED_WRITE_OK|a write that fails"
  "SHARED_POSITION|handles: distinct"
  "NO_EMPTY_BLOCK|blocks"
  "FILL_ONE_MORE|fill and copy"
  "COPY_ONE_LESS|fill and copy"
  "CRASHES_ON_EMPTY_FILL|fill and copy"
)
build_kernel() { # OUT [DEFINE]
  i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -pedantic -Werror -O2 -Iinclude -shared ${2:+-DBREAK=$2} \
    -Wl,--disable-stdcall-fixup "$here/broken_kernel.c" broken.def -o "$1"
}
build_kernel own_kernel.dll || fail "the test's kernel does not build"
run ./kernelcheck.exe own_kernel.dll
all_kept "the test's unbuffered kernel"
for case in "${cases[@]}"; do
  define=${case%%|*}
  rule=${case#*|}
  build_kernel "broken_$define.dll" "$define" || { fail "$define: the kernel does not build"; continue; }
  run ./kernelcheck.exe "broken_$define.dll"
  [ "$status" = 1 ] || fail "$define: the checker's status is $status, want 1 (a rule broken, no crash)"
  grep -q '^[0-9]* of [0-9]* rules kept' <<<"$output" || fail "$define: the checker did not finish: $output"
  grep -q "^BROKEN $rule.*: ." <<<"$output" || fail "$define: '$rule' not reported broken with a reason:"$'\n'"$output"
done
finish
