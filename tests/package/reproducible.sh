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

failures=0
for file in pnmfilter-*-win32.zip SHA256SUMS; do
  one=$(cd "$first/dist" && echo $file) two=$again/build/mingw/dist/$one
  [ -f "$first/dist/$one" ] || { echo "FAIL: $first/dist has no $file: build the dist target first"; failures=$((failures + 1)); continue; }
  cmp -s "$first/dist/$one" "$two" && continue
  failures=$((failures + 1))
  echo "FAIL: $one differs between $first and $again/build/mingw"
done
if [ "$failures" -ne 0 ]; then
  package=$(basename "$(cd "$first/dist" && echo pnmfilter-*-win32.zip)" .zip)
  (cd "$first/dist/$package" && find . -type f | sort) | while read -r f; do
    cmp -s "$first/dist/$package/$f" "$again/build/mingw/dist/$package/$f" || echo "  $package/${f#./} differs"
  done
  echo "$failures failure(s)"
  exit 1
fi
rm -rf "$root/build/reproduced"
echo "all passed: $(cat "$first/dist/SHA256SUMS")"
