#!/usr/bin/env bash
# The folders' include graph, from every quoted #include of the tree's C and
# C++ files: abi/ includes only itself (and C headers), kernel/ only abi/,
# pnm/ only abi/ and kernel/, Common/ only those three, so that the filter
# never includes the toolkit or the tests; toolkit/ takes the codec through
# pnm/forHosts.h alone, the surface meant for hosts; and no two folders
# include each other, however far round. Usage: include_layers.sh [ROOT] (default: this
# repository; a ROOT outside git is read with find).
set -uo pipefail
cd "${1:-$(dirname "$0")/..}" || exit 1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# "folder included-folder file included" for every include that leaves its
# folder.
edges=$(git ls-files '*.c' '*.cpp' '*.h' 2>/dev/null) && [ -n "$edges" ] ||
  edges=$(find . -path ./build -prune -o \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print)
edges=$(while read -r file; do
  file=${file#./}
  folder=$(dirname "$file")
  sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" | while read -r included; do
    target=$(dirname "$included")
    [ "$target" = "$folder" ] || echo "$folder $target $file $included"
  done
done <<<"$edges")

allowed() { # FOLDER TARGET INCLUDED: whether the layering lets FOLDER include INCLUDED from TARGET
  case "$1" in
  toolkit | toolkit/*) [ "$2" != pnm ] || [ "$3" = pnm/forHosts.h ] ;;
  abi) return 1 ;;
  kernel) [ "$2" = abi ] ;;
  pnm) [ "$2" = abi ] || [ "$2" = kernel ] ;;
  Common) [ "$2" = abi ] || [ "$2" = kernel ] || [ "$2" = pnm ] ;;
  *) return 0 ;;
  esac
}
while read -r folder target file included; do
  [ -n "$folder" ] || continue
  allowed "$folder" "$target" "$included" || fail "$file includes $included, which $folder/ may not"
done <<<"$edges"
system=$(grep -h '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' abi/* | grep -vE '<(stdint|stddef|uchar)\.h>')
[ -z "$system" ] || fail "abi/ includes more than C's fixed-width and size headers: $system"

# tsort reports any cycle in the folder graph.
if ! cycle=$(awk 'NF { print $1, $2 }' <<<"$edges" | sort -u | tsort 2>&1 >/dev/null) || [ -n "$cycle" ]; then
  fail "the folders include each other: $cycle"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
