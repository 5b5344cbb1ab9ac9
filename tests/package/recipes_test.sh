#!/usr/bin/env bash
# The guide's build recipes, as printed: every shell block of its two
# building sections run in a fresh folder beside the unpacked package, with
# KIT naming the package. The kit's files stay byte for byte as they were;
# the programs built print what the guide's "Running" transcript shows, and
# the checker built so keeps every rule of the stand-in kernel.
# Usage: recipes_test.sh ZIP
. "$(dirname "$0")/../e2e/lib.sh"
. "$(dirname "$0")/kit.sh"
KIT=$(pwd)
export KIT
kit_digest() { find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha1sum | sha1sum; }
before=$(kit_digest)

# The blocks between the two building headings and "### Running", one file each.
awk '/^### Building/ { on = 1 } /^### Running/ { on = 0 } on && /^```sh$/ { n++; inside = 1; next }
     inside && /^```$/ { inside = 0; next } inside { print > ("'"$E2E_WORK"'/recipe_" n ".sh") }' INTEGRATION.md
recipes=("$E2E_WORK"/recipe_*.sh)
[ "${#recipes[@]}" = 2 ] || fail "the guide has ${#recipes[@]} build blocks, want 2 (MinGW, MSVC)"
mkdir -p "$E2E_WORK/fresh"
cd "$E2E_WORK/fresh" || exit 1
for recipe in "${recipes[@]}"; do
  bash -e "$recipe" >recipe.log 2>&1 || fail "$(basename "$recipe") fails as printed: $(cat recipe.log)"
done
for built in my_host.exe my_host_cxx.exe my_host_msvc.exe kernelcheck.exe forwarding/hostkernel.dll \
  forwarding_msvc/hostkernel.dll my_hostkernel.lib; do
  [ -f "$built" ] || fail "the recipes did not build $built"
done

# The transcript of "Running", for each host built.
transcript=$(awk '/^### Running/ { on = 1 } on && /^```$/ { if (inside) exit; inside = 1; next } inside' "$KIT/INTEGRATION.md")
command_line=$(sed -n 's/^\$ WINEDEBUG=-all wine my_host\.exe //p' <<<"$transcript")
want=$(grep -v '^\$' <<<"$transcript")
[ -n "$command_line" ] && [ -n "$want" ] || fail "no transcript in the guide's Running section"
for host in my_host.exe my_host_cxx.exe my_host_msvc.exe; do
  rm -f gray.pgm
  read -ra args <<<"$command_line"
  run "./$host" "${args[@]}" || fail "$host failed: $errors"
  [ "$output" = "$want" ] || fail "$host prints"$'\n'"$output"$'\n'"not"$'\n'"$want"
done
run ./kernelcheck.exe hostkernel.dll
[ "$status" = 0 ] && [ -z "$(grep -v '^kept ' <<<"$output" | grep -v 'rules kept$')" ] ||
  fail "the checker built from the recipe: status $status: $output"
# The forwarding kernels built export the eleven ordinals.
for dll in forwarding/hostkernel.dll forwarding_msvc/hostkernel.dll; do
  ordinals=$(i686-w64-mingw32-objdump -p "$dll" | sed -n 's/.*+base\[ *\([0-9]*\)\].*/\1/p' | xargs)
  for ordinal in 74 135 137 144 146 183 184 185 187 188 216; do
    grep -qw "$ordinal" <<<"$ordinals" || fail "$dll does not export ordinal $ordinal (has: $ordinals)"
  done
done

# The Visual Studio line's link refuses an object built for x64.
clang --target=x86_64-pc-windows-msvc -std=c99 -O2 -ffreestanding -I"$KIT/include" \
  -c "$KIT/examples/forwarding_kernel.c" -o x64.obj || fail "no x64 object"
if lld-link /machine:x86 /dll /nodefaultlib /entry:forwardingKernelEntry /def:"$KIT/examples/forwarding_kernel_msvc.def" \
  x64.obj /out:x64.dll >x64.log 2>&1; then
  fail "a link with /machine:x86 made a DLL of an x64 object"
fi
grep -q 'machine type x64 conflicts with x86' x64.log || fail "the x64 link failed otherwise: $(cat x64.log)"

cd "$KIT" || exit 1
[ "$(kit_digest)" = "$before" ] || fail "the recipes changed the kit's files"
finish
