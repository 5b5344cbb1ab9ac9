#!/usr/bin/env bash
# readme_tree.sh refuses each kind of false tree it claims to: copies of the
# README with one entry or name changed, each refused for that one reason.
set -uo pipefail
cd "$(dirname "$0")/.."
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
copy=$(mktemp)
trap 'rm -f "$copy"' EXIT

while IFS= read -r row; do
  edit=${row%% => *} reason=${row#* => }
  sed "$edit" README.md >"$copy"
  cmp -s README.md "$copy" && { fail "'$edit' changes nothing in README.md"; continue; }
  output=$(bash tests/readme_tree.sh "$copy" 2>&1)
  [ $? -eq 1 ] && grep -qF "$reason" <<<"$output" && grep -qx '1 failure(s)' <<<"$output" ||
    fail "readme_tree.sh on README.md with '$edit' does not say only '$reason':"$'\n'"$output"
done <<'ROWS'
/^## Source tree/,/^Every project include/s/simd\.h/vector.h/ => names vector.h under pnm, where it is not
/^## Source tree/,/^Every project include/s|from scripts/bench_batch\.sh|from scripts/batch.sh| => names scripts/batch.sh, which does not exist
/^## Source tree/,/^Every project include/s|^tests/unit/ interop/|tests/unit/ interops/| => names tests/interops/, which does not exist
/^\.ci\/  /d => the top-level folder .ci/ has no entry
ROWS

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
