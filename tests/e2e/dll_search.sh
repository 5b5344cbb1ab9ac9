#!/usr/bin/env bash
# The Windows host loads pnmfilter.dll from its own folder only: a host
# without one beside it refuses a filter planted in the current folder or
# on PATH, and a host in a folder whose path is longer than MAX_PATH still
# finds its own.
. "$(dirname "$0")/lib.sh"
[ -n "$E2E_WINE" ] || { echo "the native host links the filter: skipped"; exit 77; }
fresh_work
bin=$(dirname "$E2E_HOST")
sample=$PWD/samples/p1_11x5_cross.pbm

# run FOLDER: the host copied into FOLDER, run from the work folder with a
# planted filter on PATH and in the current folder; its status and output.
run() {
  "$E2E_WINE" "$1/pnmhost.exe" check "$sample" >"$E2E_WORK/.output" 2>&1
  status=$?
  output=$(cat "$E2E_WORK/.output")
}
mkdir planted
cp "$bin/pnmfilter.dll" planted/
cp "$bin/pnmfilter.dll" .
export WINEPATH="$PWD/planted"

lonely=$PWD/lonely
mkdir "$lonely"
cp "$E2E_HOST" "$bin/hostkernel.dll" "$lonely"/
run "$lonely"
[ "$status" -eq 1 ] && grep -q 'cannot load pnmfilter.dll beside the program' <<<"$output" ||
  fail "a host without pnmfilter.dll beside it: status $status, $output"

deep=$PWD
while [ ${#deep} -le 300 ]; do deep=$deep/folder_with_a_long_name_$((${#deep} % 7)); done
mkdir -p "$deep"
cp "$E2E_HOST" "$bin/hostkernel.dll" "$deep"/
run "$deep"
[ "$status" -eq 1 ] && grep -q 'cannot load pnmfilter.dll' <<<"$output" ||
  fail "a host ${#deep} characters deep without its filter: status $status, $output"
cp "$bin/pnmfilter.dll" "$deep"/
run "$deep"
[ "$status" -eq 0 ] && grep -q 'p1_11x5_cross.pbm: OK' <<<"$output" ||
  fail "a host ${#deep} characters deep with its filter: status $status, $output"
finish
