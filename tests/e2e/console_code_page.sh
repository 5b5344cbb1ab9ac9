#!/usr/bin/env bash
# The Windows host switches a console's output to UTF-8 and puts the
# console's own code page back when it ends: in one console (a terminal
# that script(1) provides), cmd sets code page 850, runs the host and asks
# for the code page before and after it. Skipped natively and without
# script(1).
. "$(dirname "$0")/lib.sh"
[ -n "$E2E_WINE" ] || { echo "the native host leaves the terminal alone: skipped"; exit 77; }
have script || { echo "no script(1) to give Wine a terminal: skipped"; exit 77; }
fresh_work
cp "$E2E_HOST" "$E2E_BIN/hostkernel.dll" "$E2E_BIN/pnmfilter.dll" "$E2E_BIN/console_code_page.exe" .

# cmd runs the three in one console; the terminal's bytes, escapes and all,
# go to a file, from which only the probe's lines are read.
for command in 'info samples/p2_7x5_max15.pgm' 'info missing.pgm'; do
  timeout 120 script -qec "$E2E_WINE cmd /c 'chcp 850 >nul & console_code_page.exe & pnmhost.exe $command & console_code_page.exe'" \
    /dev/null </dev/null >terminal.log 2>&1
  seen=$(tr -d '\r' <terminal.log | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | grep -ao 'cp=[0-9]*' | xargs)
  [ "$seen" = "cp=850 cp=850" ] || fail "pnmhost $command: code pages before and after '$seen', want 'cp=850 cp=850'"
done
finish
