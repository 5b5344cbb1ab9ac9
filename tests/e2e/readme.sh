#!/usr/bin/env bash
# The README's reference-host section runs as written: every "$ " line of
# its example block is run in order, in one shell started in the
# repository's root (whose first line moves to a scratch folder under this
# test's work folder), with `pnmhost` the host under test; what each prints
# on standard output and error must be the lines shown under it, where
# "..." stands for any text. Lines of the native build alone (png,
# --version) are left out under Wine, and the Wine lines natively.
. "$(dirname "$0")/lib.sh"
fresh_work
root=$(cd "$E2E_SAMPLES/../.." && pwd)
readme=$root/README.md

# The block: the first ``` block without a language after the heading.
block=$(awk '/^## The reference host/ { section = 1; next }
             /^## / { section = 0 }
             section && /^```/ { if (inside) exit; if ($0 == "```" && !other) inside = 1; else other = !other; next }
             inside' "$readme")
[ -n "$block" ] || { fail "no example block under '## The reference host' in README.md"; finish; }

commands=()
expected=()
while IFS= read -r line; do
  if [[ $line == '$ '* ]]; then
    commands+=("${line#\$ }")
    expected+=("")
  elif [ -n "$line" ] && [ ${#commands[@]} -gt 0 ]; then
    last=$((${#commands[@]} - 1))
    expected[last]+="$line"$'\n'
  fi
done <<<"$block"

# native_only COMMAND / wine_only COMMAND: what the other build skips.
native_only() { [[ $1 == *"pnmhost --version"* || $1 == *"pnmhost png "* ]]; }
wine_only() { [[ $1 == *"wine "* ]]; }

script=$E2E_WORK/readme-commands.sh
{
  declare -f host
  echo 'pnmhost() { host "$@"; }'
  echo 'exec 2>&1'
  for i in "${!commands[@]}"; do
    c=${commands[i]}
    if { [ -n "$E2E_WINE" ] && native_only "$c"; } || { [ -z "$E2E_WINE" ] && wine_only "$c"; }; then continue; fi
    printf 'echo "@@ %d"\n%s\n' "$i" "$c"
  done
  echo 'echo "@@ end"'
} >"$script"

ran=$(cd "$root" && TMPDIR=$E2E_WORK E2E_WINE="$E2E_WINE" E2E_HOST="$E2E_HOST" bash "$script" </dev/null)
# The output of each command, by its number.
declare -A got
current=""
while IFS= read -r line; do
  if [[ $line =~ ^@@\ ([0-9]+|end)$ ]]; then
    current=${BASH_REMATCH[1]}
    got[$current]=""
  elif [ -n "$current" ]; then
    got[$current]+="$line"$'\n'
  fi
done <<<"$ran"
[ -n "${got[end]+set}" ] || fail "the commands did not run to the end:"$'\n'"$ran"

# matches TEXT WANT: TEXT equals WANT, "..." in WANT standing for any text.
matches() {
  local pattern=$2
  pattern=${pattern//\\/\\\\}
  pattern=${pattern//\*/\\*}
  pattern=${pattern//\?/\\?}
  pattern=${pattern//\[/\\[}
  pattern=${pattern//.../*}
  # shellcheck disable=SC2053 # a pattern on purpose
  [[ $1 == $pattern ]]
}

checked=0
for i in "${!commands[@]}"; do
  [ -n "${got[$i]+set}" ] || continue
  checked=$((checked + 1))
  matches "${got[$i]}" "${expected[i]}" ||
    fail "README: \$ ${commands[i]}"$'\n'"prints:"$'\n'"${got[$i]}"$'\n'"the README shows:"$'\n'"${expected[i]}"
done
[ "$checked" -ge 20 ] || fail "only $checked of the README's ${#commands[@]} commands ran"
finish
