#!/usr/bin/env bash
# The README's source tree against the tree: every folder and file its
# entries name exists (an entry's further names, as "interop/" after
# "tests/unit/", sit beside its first), every file name its descriptions give
# (simd.h, kernel.def) is found in the entry's folders or, with a folder in
# it, from the root, and every top-level folder of the tree has an entry.
# Usage: readme_tree.sh [README] (default: the repository's README.md).
set -uo pipefail
cd "$(dirname "$0")/.."
readme=${1:-README.md}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

block=$(awk '/^## Source tree/ { on = 1; next } on && /^```/ { if (inside) exit; inside = 1; next } inside' "$readme")
[ -n "$block" ] || { echo "FAIL: $readme has no source tree block"; exit 1; }

named_tops=" "
folders=()
check_names() { # TEXT: the file names of a description, in the entry's folders
  local name
  for name in $(grep -oE '[A-Za-z0-9_][A-Za-z0-9_./-]*\.(h|c|cpp|def|md|sh|py|rc|in|json|txt)\b' <<<"$1"); do
    if [[ "$name" == */* ]]; then
      [ -e "$name" ] || fail "the source tree names $name, which does not exist"
    elif [ -z "$(find "${folders[@]}" -name "$name" -print -quit 2>/dev/null)" ]; then
      fail "the source tree names $name under ${folders[*]}, where it is not"
    fi
  done
}
while IFS= read -r line; do
  if [[ "$line" =~ ^[^[:space:]] ]]; then
    paths=$(sed 's/  .*//' <<<"$line") description=${line:${#paths}}
    folders=()
    base=
    for token in $(tr ',' ' ' <<<"$paths"); do
      path=${base:+$base/}$token
      [ -z "$base" ] && { base=$(dirname "${token%/}"); [ "$base" = . ] && base=; }
      [ -e "$path" ] || { fail "the source tree names $path, which does not exist"; continue; }
      if [ -d "$path" ]; then folders+=("${path%/}"); else folders+=("$(dirname "$path")"); fi
      named_tops+="${path%%/*} "
    done
    check_names "$description"
  else
    check_names "$line"
  fi
done <<<"$block"

tops=$(git ls-files 2>/dev/null | awk -F/ 'NF > 1 { print $1 }' | sort -u)
[ -n "$tops" ] || tops=$(find . -mindepth 1 -maxdepth 1 -type d ! -name build ! -name .git -printf '%f\n' | sort)
for top in $tops; do
  [[ "$named_tops" == *" $top "* ]] || fail "the top-level folder $top/ has no entry in the source tree"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
