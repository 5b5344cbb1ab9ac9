#!/usr/bin/env bash
# The release package is the same bytes when built again from the same
# sources in another folder: the tree (without its builds) is copied into a
# folder of another name and depth, the Windows build there makes the
# package alone, and its zip and SHA256SUMS must equal the first build's
# byte for byte; where they differ, the files of the package that differ
# are named. Usage: reproducible.sh FIRST_BUILD [JOBS]
set -uo pipefail
first=$(cd "$1" && pwd)
jobs=${2:-2}
root=$(cd "$(dirname "$0")/../.." && pwd)
again=$root/build/reproduced/from/another/folder
rm -rf "$root/build/reproduced" && mkdir -p "$again"
tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$again" -xf - || exit 1
(cd "$again" && cmake --preset mingw -DPNM_TESTS=OFF >/dev/null && cmake --build --preset mingw -j "$jobs" --target dist >/dev/null) ||
  { echo "FAIL: the second build failed"; exit 1; }

# The package SHA256SUMS names: the first build's dist/ may also hold the
# zip of an earlier version.
[ -f "$first/dist/SHA256SUMS" ] || { echo "FAIL: $first/dist has no SHA256SUMS: build the dist target first"; exit 1; }
zip=$(awk '{ print $2 }' "$first/dist/SHA256SUMS") package=${zip%.zip}
failures=0
for file in "$zip" SHA256SUMS; do
  cmp -s "$first/dist/$file" "$again/build/mingw/dist/$file" && continue
  failures=$((failures + 1))
  echo "FAIL: $file differs between $first and $again/build/mingw"
done
if [ "$failures" -ne 0 ]; then
  (cd "$first/dist/$package" && find . -type f | sort) | while read -r f; do
    cmp -s "$first/dist/$package/$f" "$again/build/mingw/dist/$package/$f" || echo "  $package/${f#./} differs"
  done
  echo "$failures failure(s)"
  exit 1
fi
rm -rf "$root/build/reproduced"
echo "all passed: $(cat "$first/dist/SHA256SUMS")"
