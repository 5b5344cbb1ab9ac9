#!/usr/bin/env bash
# A kernel of the host's own, from the unpacked package alone. The forwarding
# kernel and the example host build with Clang in MSVC mode and lld-link,
# with -Werror; the package's kernelcheck.exe keeps every rule of the
# stand-in kernel, through the MinGW and through the MSVC-built forwarding
# kernel, of the forwarding kernel with a table of the stand-in's
# operations, of a small unbuffered kernel of this test's (broken_kernel.c),
# of its builds that break nothing the filter relies on (seeks past the end
# refused, seeks from the current position wrong, short reads), and of it
# importing a DLL of its own folder. Each build of that kernel that breaks one rule (a crash,
# an exit, a hang and a crash filter of its own among them) is reported
# broken on that rule with a reason and the verdict last; a filter that
# calls a failure success breaks the failing-seek rule. A kernel under
# another name breaks the name rule only; DLLs that are no kernel stop the
# check with status 2. No run changes the kit's files or leaves its private
# folder behind. The MSVC-built example host prints what the MinGW one
# prints.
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

# The kernel checker's files, whose bytes no kernel it checks may change.
kit_digest() { sha1sum kernelcheck.exe pnmfilter.dll forwardkernel.dll hostkernel.dll samples/* | sha1sum; }
kit_before=$(kit_digest)
# The private folders of the checker's runs, which every run removes.
leftovers() { find "$WINEPREFIX/drive_c" -maxdepth 7 -type d -name 'kernelcheck-*' 2>/dev/null | wc -l; }
left_before=$(leftovers)

# The stand-in kernel, through the package's (MinGW) forwarding kernel and
# through the MSVC-built one.
run ./kernelcheck.exe hostkernel.dll
all_kept "the stand-in kernel through the mingw-built forwarding kernel"
if [ -f msvc/hostkernel.dll ]; then
  # kernelcheck.exe, the filter and the samples beside the MSVC-built forwarding kernel
  mkdir -p check_msvc
  cp kernelcheck.exe pnmfilter.dll check_msvc/ && cp msvc/hostkernel.dll check_msvc/forwardkernel.dll &&
    cp -r samples check_msvc/
  run check_msvc/kernelcheck.exe hostkernel.dll
  all_kept "the stand-in kernel through the msvc-built forwarding kernel"
fi

# The forwarding kernel as a toolkit ships it, checked with a table of the
# stand-in kernel's operations (toolkit_table.c) under the name toolkit.dll.
mkdir -p forwarded
cp forwardkernel.dll forwarded/hostkernel.dll && cp hostkernel.dll forwarded/toolkit.dll
i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -pedantic -Werror -O2 -Iinclude -shared "$here/toolkit_table.c" \
  -o forwarded/table.dll || fail "the table installer does not build"
run ./kernelcheck.exe --table forwarded/table.dll forwarded/hostkernel.dll
all_kept "the forwarding kernel with a table"
run ./kernelcheck.exe forwarded/hostkernel.dll
[ "$status" = 1 ] && grep -q '^BROKEN ' <<<"$output" && grep -q 'check it with --table' <<<"$errors" ||
  fail "the forwarding kernel without its table: status $status, $errors"

# A DLL that is no kernel, a system DLL whose ordinals exist, and no file at all.
for dll in pnmfilter.dll 'C:\windows\system32\kernel32.dll' missing.dll; do
  run ./kernelcheck.exe "$dll"
  [ "$status" = 2 ] && [ -z "$output" ] && grep -q '^kernelcheck: ' <<<"$errors" ||
    fail "$dll: status $status, want 2 with one line on stderr: $output $errors"
done
run ./kernelcheck.exe 'C:\windows\system32\kernel32.dll'
grep -q 'not a toolkit kernel: its ordinal' <<<"$errors" || fail "kernel32.dll: $errors"

# A kernel of this test's, whole and broken one rule at a time, each build
# a hostkernel.dll in a folder of its own.
grep -v forwardingKernelInstall examples/forwarding_kernel.def >broken.def
build_kernel() { # DIR [DEFINE [MORE...]]
  mkdir -p "$1"
  i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -pedantic -Werror -O2 -Iinclude -shared ${2:+-DBREAK=$2} \
    -Wl,--disable-stdcall-fixup "$here/broken_kernel.c" broken.def "${@:3}" -o "$1/hostkernel.dll"
}
build_kernel own || fail "the test's kernel does not build"
run ./kernelcheck.exe own/hostkernel.dll
all_kept "the test's unbuffered kernel"
rules=$(sed -n 's/^kept   //p' <<<"$output" | grep -v '^exports: \|^name: ') # those two: below
# Kernels that break nothing the filter relies on: seeks past the end of
# the file refused, seeks from the current position wrong, short reads.
for define in SEEK_END_REFUSED CURRENT_IS_START GIVE_BACK_OLD SHORT_READS; do
  build_kernel "sound_$define" "$define" || { fail "$define: the kernel does not build"; continue; }
  run ./kernelcheck.exe "sound_$define/hostkernel.dll"
  all_kept "the sound kernel $define"
done
# A kernel that imports a DLL of its own folder, checked from elsewhere.
mkdir -p helped
i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -pedantic -Werror -O2 -shared "$here/kernel_helper.c" \
  -Wl,--out-implib,helped/libhelper.a -o helped/kernelhelper.dll &&
  build_kernel helped USES_HELPER helped/libhelper.a || fail "USES_HELPER: the kernel does not build"
cd msvc && run ../kernelcheck.exe ../helped/hostkernel.dll
cd ..
all_kept "a kernel that imports a DLL of its own folder"
cp own/hostkernel.dll own_kernel.dll
run ./kernelcheck.exe own_kernel.dll
[ "$status" = 1 ] && [ "$(grep -c '^BROKEN' <<<"$output")" = 1 ] && grep -q '^BROKEN name: the file is own_kernel.dll' <<<"$output" ||
  fail "a kernel under another name: status $status, $output"

# DEFINE|RULE|REASON: the build, the rule it breaks and, where it matters,
# what the reason says.
cases=(
  "MISSING_OPENS|open for reading"
  "KEEPS_CONTENT|open for writing"
  "ZERO_BEFORE_END|reads of every size"
  "READS_PAST_END|end of file"
  "SEEK_RESULT|seeks from the start"
  "FAILED_WRITE_OK|a write that fails"
  "GROWS_AT_CLOSE|writes return their count"
  "SHARED_POSITION|handles: distinct"
  "SHARED_CACHE|handles: distinct"
  "NO_EMPTY_BLOCK|blocks: hostAlloc"
  "FILL_ONE_MORE|fill and copy set"
  "COPY_ONE_LESS|fill and copy set"
  "CRASHES_ON_EMPTY_FILL|fill and copy set|exception 0xc0000005"
  "FILL_16_BITS|fill and copy above 64 KiB"
  "WRAPPED_SIZE|fill and copy above 64 KiB"
  "UNLOCKED_FREE_LIST|blocks on 8 threads"
  "UNLOCKED_TABLE|handles on 8 threads"
  "LOCK_OPEN_TO_CLOSE|nesting"
  "BUFFERED_WRITES|writes reach the file"
  "SET_PALETTE_SHORT|palettes"
  "GET_PALETTE_SHORT|palettes"
  "GET_PALETTE_LONG|palettes"
  "GET_PALETTE_ZERO|palettes"
  "NO_SHARE_DELETE|share modes"
  "WINDOW_LEAK|through the filter: 1000 loads|memory grew"
  "HANDLE_LEAK|through the filter: 1000 loads|handles grew"
  "EMPTIES_ON_READ|open for reading"
  "EXITS_IN_CLOSE||the process ended with status 0"
  "OWN_CRASH_FILTER|fill and copy set|the process ended with status 5"
  "HANGS_IN_READ|reads of every size|the watchdog stopped"
  "HANGS_IN_DLLMAIN|exports|DllMain never returned"
)
# Three cases at a time (two hang until the watchdog stops them): each
# leaves the checker's output and status in its folder.
check_case() { # DEFINE
  local dir=broken_$1
  mkdir -p "$dir"
  if build_kernel "$dir" "$1" >"$dir/build.txt" 2>&1; then
    "$E2E_WINE" ./kernelcheck.exe "$dir/hostkernel.dll" >"$dir/out.txt" 2>"$dir/err.txt"
    echo $? >"$dir/status.txt"
  fi
}
running=0
for case in "${cases[@]}"; do
  check_case "${case%%|*}" &
  running=$((running + 1))
  if [ "$running" -ge 3 ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
broken_rules=
for case in "${cases[@]}"; do
  IFS='|' read -r define rule said <<<"$case"
  [ -f "broken_$define/status.txt" ] || { fail "$define: the kernel does not build: $(cat "broken_$define/build.txt")"; continue; }
  status=$(cat "broken_$define/status.txt")
  output=$(tr -d '\r' <"broken_$define/out.txt")
  [ "$status" = 1 ] || fail "$define: the checker's status is $status, want 1 (a rule broken)"
  tail -n 1 <<<"$output" | grep -q '^[0-9]* of [0-9]* rules kept' || fail "$define: no verdict last: $output"
  grep -q "^BROKEN $rule.*: .*$said" <<<"$output" ||
    fail "$define: '$rule' not reported broken with a reason${said:+ saying '$said'}:"$'\n'"$output"
  broken_rules+=$(grep '^BROKEN ' <<<"$output")$'\n'
done
# No rule the checker prints is one that no kernel of the table breaks.
while read -r rule; do
  grep -qF "BROKEN $rule: " <<<"$broken_rules" || fail "no kernel of the table breaks '$rule'"
done <<<"$rules"
# The rule of failing seeks checks the filter's answer: a filter that calls
# a failure success breaks it, and it alone.
mkdir -p lenient
cp kernelcheck.exe forwardkernel.dll lenient/ && cp -r samples lenient/ && cp pnmfilter.dll lenient/realfilter.dll
i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -pedantic -Werror -O2 -Iinclude -shared -Wl,--kill-at \
  "$here/lenient_filter.c" -o lenient/pnmfilter.dll || fail "the lenient filter does not build"
run lenient/kernelcheck.exe hostkernel.dll
[ "$status" = 1 ] && [ "$(grep -c '^BROKEN' <<<"$output")" = 1 ] &&
  grep -q '^BROKEN through the filter with each of its seeks failing, then answering .*with seek [0-9]* of its' <<<"$output" ||
  fail "a filter that calls a failed seek success: status $status, $output"

[ "$(kit_digest)" = "$kit_before" ] || fail "a kernel under check changed the kit's files"
[ "$(leftovers)" = "$left_before" ] || fail "the checker left $(($(leftovers) - left_before)) private folders behind"
finish
