#!/usr/bin/env bash
# The Wine host and the native host give the same results: the same text
# from info, info --json and check (with a digest of the loaded rows and
# palette), the same exit status for broken files,
# and byte-identical files from every convert. Skipped (77) when the native
# build is not known or not built.
. "$(dirname "$0")/lib.sh"
native=${E2E_NATIVE_HOST:-}
if [ -z "$native" ] || [ ! -x "$native" ]; then
  echo "no native pnmhost (PNM_NATIVE_BUILD_DIR unset or not built): skipped"
  exit 77
fi
fresh_work
printf 'hello\n' > notpnm.txt
head -c 200 samples/p6_24x16_max255.ppm > truncated.ppm
mkdir wine native

compare() { # ARGS...: stdout and status of both hosts
  local w n ws ns
  capture_stdout "$@"
  ws=$?
  w=$output
  n=$("$native" "$@" 2>/dev/null)
  ns=$?
  [ "$ws" -eq "$ns" ] || fail "pnmhost $*: status $ws under Wine, $ns natively"
  [ "$w" = "$n" ] || fail "pnmhost $*: output differs:"$'\n'"$(diff <(echo "$n") <(echo "$w"))"
}
compare info samples/*.p?m
compare info --json samples/*.p?m
compare check samples/*.p?m
compare check --digest samples/*.p?m
compare check truncated.ppm notpnm.txt missing.pgm
compare info --json truncated.ppm notpnm.txt

for sample in samples/*.p?m; do
  base=$(basename "$sample")
  for format in P1 P2 P3 P4 P5 P6; do
    for invert in "" --invert; do
      name=$base.$format$invert
      host convert "$sample" "wine/$name" --to $format $invert || fail "Wine: convert $sample --to $format $invert"
      "$native" convert "$sample" "native/$name" --to $format $invert || fail "native: convert $sample --to $format $invert"
      cmp -s "wine/$name" "native/$name" || fail "$name differs between the Wine and the native host"
    done
  done
done
finish
